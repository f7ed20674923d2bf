// The block cache of an index file: the only code that reads and writes it.
// Holds up to a fixed number of 512-byte blocks, least recently used out
// first; changed blocks reach the file when evicted or at flush().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "xbase/file_access.h"

namespace xbase {

inline constexpr std::size_t kBlockSize = 512;
using Block = std::array<unsigned char, kBlockSize>;

class BlockCache {
 public:
  // `file` outlives the cache; `path` names it in messages.
  BlockCache(File& file, std::string path, std::size_t capacity);

  // The block's bytes, valid until the next call on the cache. A block that
  // ends beyond the file reads as zeros past the end. Throws Failure.
  const Block& read(std::uint32_t number);
  // The same for changing: the block is written back later.
  Block& change(std::uint32_t number);
  // A new block of zeros, not read from the file.
  Block& fresh(std::uint32_t number);

  // Writes every changed block. Throws Failure.
  void flush();

  std::size_t capacity() const { return capacity_; }

 private:
  struct Slot {
    std::uint32_t number = 0;
    bool dirty = false;
    std::int32_t newer = -1;  // the LRU list, most recent at head_
    std::int32_t older = -1;
    Block bytes{};
  };

  std::int32_t find(std::uint32_t number);
  std::int32_t take_slot(std::uint32_t number);
  void unlink(std::int32_t slot);
  void push_front(std::int32_t slot);
  void write_run(std::vector<std::int32_t>::const_iterator first,
                 std::vector<std::int32_t>::const_iterator last);

  File& file_;
  std::string path_;
  std::size_t capacity_;
  std::vector<Slot> slots_;
  std::vector<std::int32_t> slot_of_block_;  // -1 when not cached
  std::int32_t head_ = -1;
  std::int32_t tail_ = -1;
};

}  // namespace xbase
