// An index tree made bottom-up from entries that come in key order: the
// fewest leaves that hold them, the entries shared out evenly, then each
// level of interior blocks over the one below, its children shared out
// evenly too, up to a single root. The first leaf takes the block of the
// empty root it replaces; every other block is new, numbered in the order
// made: the leaves in key order, then each level above. Blocks go to the
// file in large writes past the block cache.
#pragma once

#include <cstdint>
#include <vector>

#include "xbase/block_cache.h"

namespace xbase {

// The sizes a tree's blocks are made of.
struct TreeShape {
  std::size_t key_length = 0;
  std::size_t entry_size = 0;
  int max_keys = 0;
};

class TreeBuilder {
 public:
  // A tree for `entries` entries, at least one. Throws Failure when the
  // blocks would not fit the file's 32-bit block numbers.
  TreeBuilder(BlockCache& cache, const TreeShape& shape, std::uint64_t entries,
              std::uint32_t first_leaf, std::uint32_t next_block, const std::string& path);

  // The next entry in key order: its key as the index stores it.
  void add(const unsigned char* key, std::uint32_t record_number);

  struct Tree {
    std::uint32_t root;
    std::uint32_t block_count;  // the next new block's number
    std::size_t depth;          // levels, the leaves included
  };
  // REQUIRES: every entry added. Writes what is left, the first leaf last,
  // so that a build cut short leaves the empty root as it was. Throws Failure.
  Tree finish();

 private:
  // One level of the tree being made, 0 the leaves.
  struct Level {
    std::uint64_t items = 0;   // entries (leaves) or children (above) it holds
    std::uint64_t blocks = 0;
    std::uint32_t first_new = 0;  // number of its first new block
    std::uint64_t made = 0;       // blocks finished
    std::uint64_t share = 0;      // items of the block being filled
    std::uint64_t filled = 0;     // of them so far
    Block block{};
    std::vector<unsigned char> unwritten;  // finished blocks in number order
    std::uint32_t unwritten_first = 0;
  };
  std::uint32_t number_of(std::size_t level, std::uint64_t block) const;
  void start_block(Level& level);
  void add_child(std::size_t level, std::uint32_t child, const unsigned char* largest_key);
  void finish_block(std::size_t level, const unsigned char* largest_key);
  void keep(std::size_t level, std::uint32_t number);
  void write_out(Level& level);

  BlockCache& cache_;
  TreeShape shape_;
  std::uint32_t first_leaf_;
  std::vector<Level> levels_;
  Block first_leaf_block_{};
  std::uint32_t block_count_ = 0;
};

}  // namespace xbase
