// The bottom-up build of an index tree (block layout: docs/file-formats.md).
// Every level knows from the start how many blocks it gets and how many
// items each takes, so blocks are numbered and written as the entries pass,
// and only one block per level is in memory at a time.
#include "xbase/tree_build.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "util/little_endian.h"
#include "xbase/errors.h"

namespace xbase {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kWriteBlocks = 256;  // blocks of one level written together

// The size of piece `i` when `total` things are cut into `pieces` pieces
// as evenly as they go.
std::uint64_t piece_size(std::uint64_t total, std::uint64_t pieces, std::uint64_t i) {
  return total / pieces + (i < total % pieces ? 1 : 0);
}

std::uint64_t blocks_for(std::uint64_t items, std::uint64_t per_block) {
  return (items + per_block - 1) / per_block;
}

}  // namespace

TreeBuilder::TreeBuilder(BlockCache& cache, const TreeShape& shape, std::uint64_t entries,
                         std::uint32_t first_leaf, std::uint32_t next_block, const std::string& path)
    : cache_(cache), shape_(shape), first_leaf_(first_leaf) {
  assert(entries > 0);
  const auto most = static_cast<std::uint64_t>(shape.max_keys);
  // The leaves, then levels of up to most + 1 children a block.
  std::uint64_t items = entries;
  std::uint64_t blocks = blocks_for(entries, most);
  std::uint64_t next = next_block;
  for (;;) {
    Level level;
    level.items = items;
    level.blocks = blocks;
    level.first_new = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, UINT32_MAX));
    next += levels_.empty() ? blocks - 1 : blocks;  // the first leaf is no new block
    if (next > UINT32_MAX) fail(Error::kDataFull, path);
    levels_.push_back(std::move(level));
    if (blocks == 1) break;
    items = blocks;
    blocks = blocks_for(items, most + 1);
  }
  block_count_ = static_cast<std::uint32_t>(next);
  for (Level& level : levels_) level.unwritten.reserve(kWriteBlocks * kBlockSize);
}

std::uint32_t TreeBuilder::number_of(std::size_t level, std::uint64_t block) const {
  if (level == 0) return block == 0 ? first_leaf_ : static_cast<std::uint32_t>(levels_[0].first_new + block - 1);
  return static_cast<std::uint32_t>(levels_[level].first_new + block);
}

void TreeBuilder::start_block(Level& level) {
  level.block.fill(0);
  level.share = piece_size(level.items, level.blocks, level.made);
}

void TreeBuilder::add(const unsigned char* key, std::uint32_t record_number) {
  Level& leaves = levels_[0];
  if (leaves.filled == 0) start_block(leaves);
  unsigned char* entry = &leaves.block[kCountSize + leaves.filled * shape_.entry_size];
  encode_le32(entry + 4, record_number);
  std::memcpy(entry + 8, key, shape_.key_length);
  if (++leaves.filled == leaves.share) {
    encode_le32(leaves.block.data(), static_cast<std::uint32_t>(leaves.share));
    finish_block(0, key);
  }
}

// An interior block holds one entry per child with the child's largest key,
// but its last child only as the pointer behind the entries.
void TreeBuilder::add_child(std::size_t level_number, std::uint32_t child,
                            const unsigned char* largest_key) {
  Level& level = levels_[level_number];
  if (level.filled == 0) start_block(level);
  unsigned char* entry = &level.block[kCountSize + level.filled * shape_.entry_size];
  encode_le32(entry, child);
  const bool last_child = level.filled + 1 == level.share;
  if (!last_child) std::memcpy(entry + 8, largest_key, shape_.key_length);
  if (++level.filled == level.share) {
    encode_le32(level.block.data(), static_cast<std::uint32_t>(level.share - 1));
    finish_block(level_number, largest_key);
  }
}

// The block of `level` is full: it is kept for writing and becomes a child
// of the level above, with `largest_key`, the largest key below it.
void TreeBuilder::finish_block(std::size_t level_number, const unsigned char* largest_key) {
  Level& level = levels_[level_number];
  const std::uint32_t number = number_of(level_number, level.made);
  keep(level_number, number);
  ++level.made;
  level.filled = 0;
  if (level_number + 1 < levels_.size()) add_child(level_number + 1, number, largest_key);
}

void TreeBuilder::keep(std::size_t level_number, std::uint32_t number) {
  Level& level = levels_[level_number];
  if (level_number == 0 && level.made == 0) {
    first_leaf_block_ = level.block;
    return;
  }
  const std::size_t blocks = level.unwritten.size() / kBlockSize;
  if (blocks > 0 && (blocks == kWriteBlocks || number != level.unwritten_first + blocks)) write_out(level);
  if (level.unwritten.empty()) level.unwritten_first = number;
  level.unwritten.insert(level.unwritten.end(), level.block.begin(), level.block.end());
}

void TreeBuilder::write_out(Level& level) {
  if (level.unwritten.empty()) return;
  cache_.write_blocks(level.unwritten_first, level.unwritten);
  level.unwritten.clear();
}

TreeBuilder::Tree TreeBuilder::finish() {
  for (Level& level : levels_) {
    assert(level.made == level.blocks && level.filled == 0);
    write_out(level);
  }
  cache_.write_blocks(first_leaf_, first_leaf_block_);
  return {number_of(levels_.size() - 1, 0), block_count_, levels_.size()};
}

}  // namespace xbase
