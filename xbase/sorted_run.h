// Index entries gathered in the order they come and sorted by key, equal
// keys kept in the order they came (which is record order, as entries come
// with their records). The unit that the deferred builds of an index sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

namespace xbase {

// What one gathered entry holds: its record number (le32) first, then,
// somewhere in it, the key in an order form that compares byte by byte,
// and possibly a copy of the record itself.
struct EntryLayout {
  std::size_t size = 0;           // bytes of one entry
  std::size_t key_offset = 0;     // where the order key lies in the entry
  std::size_t key_length = 0;
  std::size_t record_offset = 0;  // where the record's copy lies, if any
  std::size_t record_length = 0;  // 0: the entry holds no record
};

// The first 12 bytes of an order key as two numbers, which order as the
// bytes do; missing bytes count as zeros.
struct KeyPrefix {
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  bool operator==(const KeyPrefix&) const = default;
  auto operator<=>(const KeyPrefix&) const = default;
};
inline constexpr std::size_t kPrefixBytes = 12;
KeyPrefix key_prefix(const unsigned char* key, std::size_t key_length);

// Orders two entries by key alone: negative, 0 or positive.
inline int compare_entry_keys(const EntryLayout& layout, const unsigned char* a, const unsigned char* b) {
  return std::memcmp(a + layout.key_offset, b + layout.key_offset, layout.key_length);
}

class SortedRun {
 public:
  // Room for `capacity` entries (at least one), taken when the first comes.
  SortedRun(const EntryLayout& layout, std::size_t capacity);

  // The memory one entry takes, sorting included.
  static std::size_t bytes_per_entry(const EntryLayout& layout);

  const EntryLayout& layout() const { return layout_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == capacity_; }

  // Takes the memory for the entries now if it is not taken yet, so that
  // the next add() cannot fail; true when it took it now. Throws
  // std::bad_alloc.
  bool prepare();
  // REQUIRES: prepare(). The memory that the entries fill, all of it.
  std::span<unsigned char> entry_memory() const { return {entries_.get(), capacity_ * layout_.size}; }
  // REQUIRES: prepare() and !full(). The bytes of a new last entry, which
  // the caller fills.
  unsigned char* add();

  // Puts the entries into key order. A large run is sorted in two halves at
  // once where the processors allow, the second on a thread of its own.
  void sort();
  // REQUIRES: sort() since the last add(); `spare` empty, of the same
  // layout and capacity. Moves the entries themselves into key order, so
  // that reading them in order reads memory front to back: they are copied
  // into the spare run's entry memory (whose pages are already there, when
  // it has held entries), which takes this run's old entry memory in turn;
  // a large run's two halves at once. Throws std::bad_alloc.
  void arrange(SortedRun& spare);
  // REQUIRES: sort() since the last add(). Entry `i` in key order.
  const unsigned char* entry(std::size_t i) const {
    return &entries_[std::size_t{order_[i].arrival} * layout_.size];
  }
  // REQUIRES: as entry(), `end` at most size(). Asks the processor for the
  // entry 16 places after `i` in key order, if it lies before `end`: going
  // through the entries in key order, they lie anywhere in the run's memory.
  void fetch_ahead(std::size_t i, std::size_t end) const {
    constexpr std::size_t kAhead = 16;
    if (i + kAhead < end) __builtin_prefetch(entry(i + kAhead));
  }

  // Calls part(begin, end) over the entries [begin, end) in key order, all
  // of them between the calls: a large run in two halves at once, the
  // second on a thread of its own, as sort() does. REQUIRES: sort() since
  // the last add(); `part` throws nothing.
  void in_halves(const std::function<void(std::size_t, std::size_t)>& part) const;

  // Forgets the entries and keeps the memory for the next ones.
  void clear() { count_ = 0; }
  // Forgets the entries and gives the memory back.
  void release();

 private:
  // An entry in the sort: its key's first bytes and where it came, in 16
  // bytes.
  struct Handle {
    std::uint64_t high;
    std::uint32_t low;
    std::uint32_t arrival;
  };
  // Entries [begin, end) in key order in order_; scratch_ is used for the
  // same range only.
  void sort_range(std::size_t begin, std::size_t end);
  // True when the entries [begin, end) end up in scratch_ rather than order_.
  bool radix_sort_prefixes(std::size_t begin, std::size_t end);
  void order_equal_prefixes(std::size_t begin, std::size_t end);
  // Whether entry `a` goes before entry `b`, equal keys not; rest_before
  // compares only the key bytes after the first 12.
  bool goes_before(const Handle& a, const Handle& b) const;
  bool rest_before(const Handle& a, const Handle& b) const;
  // Merges the sorted halves [0, half) and [half, count_) of order_, the
  // first half's entry first among equal keys.
  void merge_halves(std::size_t half);

  EntryLayout layout_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::unique_ptr<unsigned char[]> entries_;  // in the order they came
  std::unique_ptr<Handle[]> order_;
  std::unique_ptr<Handle[]> scratch_;         // the other half of each radix pass
};

}  // namespace xbase
