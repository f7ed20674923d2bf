// The block cache of an index file: the only code that reads and writes it.
// Holds up to a fixed number of 512-byte blocks and, when full, gives up one
// not used lately (the clock algorithm); changed blocks reach the file when
// given up or at flush(). Reads that go through the file in block order
// read ahead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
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

  // Writes whole blocks from block `first` on straight to the file, in one
  // write, and forgets what the cache held of them. For a tree built in
  // block order, which would only pass through the cache. Throws Failure.
  void write_blocks(std::uint32_t first, std::span<const unsigned char> bytes);

 private:
  // What the clock looks at, kept apart from the bytes so that a lookup
  // touches little memory.
  struct SlotState {
    std::uint32_t number = 0;
    bool dirty = false;
    bool used = false;   // read since the clock hand last passed
    bool holds = false;  // holds the block `number`
  };
  static constexpr std::size_t kChunk = 1024;  // slots allocated together
  static constexpr std::uint32_t kReadAhead = 64;  // blocks read at once by a walk in block order

  Block& bytes(std::size_t slot) { return (*chunks_[slot / kChunk])[slot % kChunk]; }
  bool cached(std::uint32_t number) const;
  std::uint32_t blocks_ahead(std::uint32_t number) const;
  std::size_t take_slot(std::uint32_t number);
  std::size_t victim();
  void write_back(std::size_t slot);
  void write_run(const std::vector<std::size_t>& slots, std::size_t first, std::size_t last);
  void forget(std::uint32_t number);

  File& file_;
  std::string path_;
  std::size_t capacity_;
  std::vector<std::unique_ptr<std::array<Block, kChunk>>> chunks_;
  std::vector<SlotState> states_;
  std::vector<std::int32_t> slot_of_block_;  // -1 when not cached
  std::size_t hand_ = 0;
  std::uint32_t last_miss_ = UINT32_MAX;
  std::array<unsigned char, kReadAhead * kBlockSize> read_ahead_{};
};

}  // namespace xbase
