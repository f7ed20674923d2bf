// A dBASE III index file (.NDX) open in the engine: a B+ tree of 512-byte
// blocks, read and changed only through its block cache.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "xbase/block_cache.h"
#include "xbase/data_file.h"
#include "xbase/file_access.h"

namespace xbase {

inline constexpr std::size_t kMaxKeyLength = 100;
inline constexpr std::size_t kMaxEntrySize = 8 + kMaxKeyLength;

// A key in its stored form: the field's bytes, or 8 bytes of a number.
struct Key {
  std::array<unsigned char, kMaxKeyLength> bytes{};
  std::size_t length = 0;
  const unsigned char* data() const { return bytes.data(); }
  operator std::span<const unsigned char>() const { return {bytes.data(), length}; }
  bool operator==(const Key& other) const {
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
                      other.bytes.begin(), other.bytes.begin() + static_cast<std::ptrdiff_t>(other.length));
  }
};

// A position in key order: the block and entry at every level of the tree,
// root first. Valid only while the tree has not changed since it was made.
struct Cursor {
  struct Step {
    std::uint32_t block;
    int position;
  };
  std::vector<Step> path;
  std::uint64_t version = 0;
  bool on_entry = false;
  bool rightmost = false;  // every step went to the last place of its block
};

class NdxIndex {
 public:
  // Creates an empty index on `key_field` of a data file. Throws Failure.
  static std::unique_ptr<NdxIndex> create(const std::string& path, CreateMode mode,
                                          const Field& key_field, bool unique,
                                          std::size_t cache_blocks);
  // Opens and checks an index of `data`. Throws Failure.
  static std::unique_ptr<NdxIndex> open(const std::string& path, const DataFile& data,
                                        std::size_t cache_blocks);

  ~NdxIndex();
  NdxIndex(const NdxIndex&) = delete;
  NdxIndex& operator=(const NdxIndex&) = delete;

  const std::string& path() const { return path_; }
  const Field& key_field() const { return key_field_; }
  bool unique() const { return unique_; }
  bool numeric() const { return numeric_; }
  std::size_t key_length() const { return key_length_; }

  // The key of a record: its key field's bytes, or the field's number.
  Key key_of(std::span<const unsigned char> record) const;
  // The 8-byte key of a number.
  static Key number_key(double value);

  bool contains(std::span<const unsigned char> key);
  // Adds an entry after every equal key. Throws Failure. A non-unique index
  // gathers new entries and puts them into the tree in key order, which
  // touches far fewer blocks; any read of the index puts them in first.
  void insert(std::span<const unsigned char> key, std::uint32_t record_number);

  // Adds an entry among equal keys in record-number order, for a record
  // whose key changed. Throws Failure.
  void insert_in_order(std::span<const unsigned char> key, std::uint32_t record_number);
  // Takes out the entry of `record_number` with `key`; false if none.
  bool remove(std::span<const unsigned char> key, std::uint32_t record_number);

  // Positions on the first entry whose first `compare_length` key bytes are
  // not below `key` (the whole key for numeric keys). False when none.
  bool seek(std::span<const unsigned char> key, std::size_t compare_length, Cursor& cursor);
  // Positions on the entry of `record_number` with `key`. False when none.
  bool find(std::span<const unsigned char> key, std::uint32_t record_number, Cursor& cursor);
  bool first(Cursor& cursor);
  bool last(Cursor& cursor);
  // One entry on; false (and the cursor off its entry) past the end.
  bool next(Cursor& cursor);
  bool previous(Cursor& cursor);
  bool current(const Cursor& cursor) {
    apply_pending();
    return cursor.on_entry && cursor.version == version_;
  }

  std::uint32_t record_number(const Cursor& cursor);
  // The record numbers of up to `out.size()` entries after the cursor's in
  // its block; how many there were.
  std::size_t following_records(const Cursor& cursor, std::span<std::uint32_t> out);
  Key key(const Cursor& cursor);
  // Orders two keys: negative, 0 or positive, over `length` bytes for text.
  int compare(const unsigned char* a, const unsigned char* b, std::size_t length) const;

  // Writes every changed block and the header. Throws Failure.
  void flush();

 private:
  NdxIndex(std::string path, std::unique_ptr<File> file, const Field& key_field,
           std::size_t cache_blocks);
  void read_header(const DataFile& data);
  void check_key_field(const Block& header, const DataFile& data);
  void measure_depth();
  const Block& node(std::uint32_t block, std::size_t level);
  std::uint32_t child_of(const Block& bytes, int position) const;
  int search(const Block& bytes, std::span<const unsigned char> key, std::size_t length,
             bool after_equal) const;
  void descend(Cursor& cursor, std::span<const unsigned char> key, std::size_t length,
               bool after_equal);
  bool descend_edge(Cursor& cursor, bool to_last);
  void insert_now(std::span<const unsigned char> key, std::uint32_t record_number);
  void apply_pending();
  // A gathered entry as numbers that sort as it goes into the index: its
  // key's first 8 bytes and the next 4, then `ref`: for a key that the two
  // numbers hold whole (numbers, text of up to 12 bytes), the record number;
  // for a longer key, where the entry lies in pending_, whose order is the
  // order of arrival.
  struct Gathered {
    std::uint64_t prefix;
    std::uint32_t next;
    std::uint32_t ref;
  };
  bool short_keys() const { return numeric_ || key_length_ <= 12; }
  Gathered gather(std::span<const unsigned char> key, std::uint32_t ref) const;
  void sort_gathered();
  void put_gathered_key(const Gathered& entry, unsigned char* out) const;
  Key gathered_key(const Gathered& entry) const;
  std::uint32_t gathered_record(const Gathered& entry) const;
  bool tree_empty();
  // A block made by build(), with the entry of its largest key.
  struct Built {
    std::uint32_t block;
    Gathered largest;
  };
  void build();
  std::vector<Built> build_leaves();
  std::vector<Built> build_parents(std::span<const Built> children);
  std::size_t take_out(const Cursor& cursor);
  void renew_maxima(const Cursor& cursor, std::size_t level);
  Key subtree_largest(std::uint32_t block, std::size_t level);
  void collapse_root();
  std::uint64_t order_prefix(const unsigned char* key) const;
  using Entry = std::array<unsigned char, kMaxEntrySize>;
  void insert_up(Cursor& cursor, Entry entry);
  Entry split(std::uint32_t block, int total, int lower, bool leaf);
  std::uint32_t new_block();

  std::string path_;
  std::unique_ptr<File> file_;
  BlockCache cache_;
  Field key_field_;
  bool unique_ = false;
  bool numeric_ = false;
  std::size_t key_length_ = 0;
  std::size_t entry_size_ = 0;
  int max_keys_ = 0;
  std::uint32_t root_ = 0;
  std::uint32_t block_count_ = 0;
  std::size_t depth_ = 0;        // levels, the leaves included
  std::uint64_t version_ = 1;    // changes whenever an entry is added
  bool header_dirty_ = false;
  Cursor insert_cursor_;  // kept to spare an allocation per insert
  // Where the last entry went at each height above the leaves (0: a leaf).
  std::array<Cursor::Step, 40> last_insert_{};
  std::vector<Gathered> gathered_;      // entries not yet in the tree
  std::vector<unsigned char> pending_;  // of longer keys: record number, key
  // A block with room for one entry too many, where inserts and splits work.
  std::array<unsigned char, kBlockSize + 2 * kMaxEntrySize> scratch_{};
};

}  // namespace xbase
