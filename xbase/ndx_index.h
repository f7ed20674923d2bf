// A dBASE III index file (.NDX) open in the engine: a B+ tree of 512-byte
// blocks, read and changed only through its block cache. Entries added to an
// index are put into the tree at its next read, in key order: an empty tree
// is built bottom-up from all of them, a tree that holds entries takes them
// one by one.
//
// A bottom-up build that a walk from the first entry starts runs on a worker
// thread, and the walk takes the entries as the merge gives them (a cursor
// "on the feed") instead of waiting for the whole tree. Any other use of the
// index first finishes the build, and a cursor on the feed is then put on
// its entry in the tree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "xbase/block_cache.h"
#include "xbase/bulk_build.h"
#include "xbase/data_file.h"
#include "xbase/entry_feed.h"
#include "xbase/file_access.h"
#include "xbase/record_stream.h"
#include "xbase/sorted_run.h"
#include "xbase/tree_build.h"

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
  std::int64_t ordinal = -1;  // the entry's place in key order, when known
  bool fed = false;  // on an entry of a build that is still running; no path
};

class NdxIndex {
 public:
  // Creates an empty index on `key_field` of `data`. Throws Failure.
  static std::unique_ptr<NdxIndex> create(const std::string& path, CreateMode mode, const DataFile& data,
                                          const Field& key_field, bool unique, std::size_t cache_blocks);
  // Opens and checks an index of `data`. Throws Failure.
  static std::unique_ptr<NdxIndex> open(const std::string& path, const DataFile& data,
                                        std::size_t cache_blocks);

  // Waits for a build on a worker, if one runs.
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

  // Makes sure that the next add() can take its entry: puts gathered
  // entries aside or into the tree as needed. Throws Failure, std::bad_alloc.
  void prepare_add();
  // Adds the entry of `record`, record number `record_number`, after every
  // equal key. A unique index puts it into the tree at once; any other
  // gathers it for the next read. Throws Failure.
  void add(std::span<const unsigned char> record, std::uint32_t record_number);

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
    if (cursor.fed) return on_feed(cursor) && cursor.on_entry;
    settle();
    return cursor.on_entry && cursor.version == version_;
  }

  std::uint32_t record_number(const Cursor& cursor);
  // The record numbers of up to `out.size()` entries after the cursor's in
  // its block; how many there were.
  std::size_t following_records(const Cursor& cursor, std::span<std::uint32_t> out);
  Key key(const Cursor& cursor);
  // Orders two keys: negative, 0 or positive, over `length` bytes for text.
  int compare(const unsigned char* a, const unsigned char* b, std::size_t length) const;

  // The record of the cursor's entry from the key-ordered copy that a bulk
  // build made, when that copy still holds good. False: read the data file.
  bool streamed_record(const Cursor& cursor, std::uint32_t record_number, std::span<unsigned char> record);
  // Forgets the key-ordered copy, and the gathered entries' copies of the
  // records: the records have changed. A build on a worker is finished
  // first (its entries hold the records as they were). Throws Failure.
  void drop_stream();

  // Writes every changed block and the header. Throws Failure.
  void flush();
  // Waits for the worker that puts gathered entries aside or builds the
  // tree, if one runs, keeping its outcome for the call that takes it. A walk
  // on the feed goes on in the tree. Never throws.
  void wait_for_worker();

 private:
  NdxIndex(std::string path, std::unique_ptr<File> file, const Field& key_field,
           std::size_t record_length, std::size_t cache_blocks);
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
  bool tree_empty();

  // Entries gathered for the tree: their layout, how an entry is made from
  // a record and how its stored key is had back.
  EntryLayout entry_layout(bool with_record) const;
  void fill_entry(unsigned char* entry, const EntryLayout& layout, std::span<const unsigned char> record,
                  std::uint32_t record_number) const;
  const unsigned char* stored_key(const unsigned char* entry, const EntryLayout& layout, Key& room) const;
  // Puts every gathered entry into the tree.
  void settle() {
    if (bulk_ != nullptr || batch_ != nullptr || feeding_ != nullptr) put_gathered_in();
  }
  void start_gathering();
  void put_gathered_in();
  // What a bottom-up build made: the tree's shape and the key-ordered copy
  // of the records (null when none was needed or it could not be written).
  struct BuiltTree {
    TreeBuilder::Tree shape{};
    std::unique_ptr<RecordStream> stream;
  };
  using EntryVisitor = std::function<void(std::uint32_t record_number, const unsigned char* record)>;
  // Builds the tree from `bulk`, showing `visit` (when set) every entry in
  // key order. Changes nothing of the index's own state.
  BuiltTree build_tree(BulkBuild& bulk, const EntryVisitor& visit);
  void take_built(BuiltTree built);
  std::unique_ptr<RecordStream> start_stream() const;
  static void append_to_stream(std::unique_ptr<RecordStream>& stream, std::uint32_t record_number,
                               const unsigned char* record);
  static void finish_stream(std::unique_ptr<RecordStream>& stream);

  // The build on a worker and the walk on its feed.
  struct Feeding;
  bool start_feeding();
  bool first_fed(Cursor& cursor);
  bool next_fed(Cursor& cursor);
  bool on_feed(const Cursor& cursor) const;
  // The record of the feed's current entry.
  std::span<const unsigned char> fed_record() const;
  void finish_feeding();
  void leave_feed(Cursor& cursor);
  void insert_batch(SortedRun& batch);
  std::string folder() const;

  using Entry = std::array<unsigned char, kMaxEntrySize>;
  void insert_up(Cursor& cursor, Entry entry);
  Entry split(std::uint32_t block, int total, int lower, bool leaf);
  std::uint32_t new_block();
  void check_block(const unsigned char* block, bool leaf) const;

  std::string path_;
  std::unique_ptr<File> file_;
  BlockCache cache_;
  Field key_field_;
  std::size_t record_length_;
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
  // Entries not yet in the tree: for an empty tree, all of them, for its
  // bottom-up build; for a tree that holds entries, a batch of them.
  std::unique_ptr<BulkBuild> bulk_;
  std::unique_ptr<SortedRun> batch_;
  // A record changed after the entries were gathered: their copies of the
  // records no longer hold good, and the build neither feeds a walk nor
  // writes a key-ordered copy of them.
  bool gathered_records_stale_ = false;
  // The records in key order as the last bottom-up build left them.
  std::unique_ptr<RecordStream> stream_;
  std::uint64_t stream_version_ = 0;
  // A block with room for one entry too many, where inserts and splits work.
  std::array<unsigned char, kBlockSize + 2 * kMaxEntrySize> scratch_{};
  // Last, so that its worker stops before anything it uses goes.
  std::unique_ptr<Feeding> feeding_;
};

}  // namespace xbase
