// The block cache of an index file: slots allocated as they are first
// needed, a table from block number to slot, and the clock to choose which
// block to give up.
#include "xbase/block_cache.h"

#include <algorithm>

#include "xbase/errors.h"

namespace xbase {

BlockCache::BlockCache(File& file, std::string path, std::size_t capacity)
    : file_(file), path_(std::move(path)), capacity_(std::max<std::size_t>(capacity, 8)) {}

void BlockCache::write_back(std::size_t slot) {
  SlotState& state = states_[slot];
  if (!state.dirty) return;
  if (const int error = file_.write_at(std::uint64_t{state.number} * kBlockSize, bytes(slot));
      error != 0) {
    fail(Error::kWrite, path_, error);
  }
  state.dirty = false;
}

// The clock: passes over used slots, clearing their mark, and stops at the
// first one not used since the last pass.
std::size_t BlockCache::victim() {
  for (;;) {
    hand_ = (hand_ + 1) % states_.size();
    SlotState& state = states_[hand_];
    if (!state.holds || !state.used) return hand_;
    state.used = false;
  }
}

std::size_t BlockCache::take_slot(std::uint32_t number) {
  std::size_t slot;
  if (states_.size() < capacity_) {
    if (states_.size() % kChunk == 0) chunks_.push_back(std::make_unique<std::array<Block, kChunk>>());
    states_.emplace_back();
    slot = states_.size() - 1;
  } else {
    slot = victim();
    write_back(slot);
    if (states_[slot].holds) slot_of_block_[states_[slot].number] = -1;
  }
  if (number >= slot_of_block_.size()) {
    slot_of_block_.resize(std::max<std::size_t>(std::size_t{number} + 1, slot_of_block_.size() * 2), -1);
  }
  slot_of_block_[number] = static_cast<std::int32_t>(slot);
  states_[slot] = {number, false, true, true};
  return slot;
}

bool BlockCache::cached(std::uint32_t number) const {
  return number < slot_of_block_.size() && slot_of_block_[number] >= 0;
}

// How many blocks from `number` on a read in block order takes: up to the
// first block the cache holds, and a quarter of the cache at most.
std::uint32_t BlockCache::blocks_ahead(std::uint32_t number) const {
  const std::uint64_t most = std::min<std::uint64_t>(
      {std::uint64_t{kReadAhead}, capacity_ / 4, std::uint64_t{UINT32_MAX} - number + 1});
  std::uint32_t count = 1;
  while (count < most && !cached(number + count)) ++count;
  return count;
}

const Block& BlockCache::read(std::uint32_t number) {
  if (cached(number)) {
    const auto slot = static_cast<std::size_t>(slot_of_block_[number]);
    states_[slot].used = true;
    return bytes(slot);
  }
  // A miss right after a miss of the block before is a walk in block order
  // (a tree built bottom-up has its leaves in key order): the blocks after
  // it come in the same read.
  const bool in_order = last_miss_ != UINT32_MAX && number == last_miss_ + 1;
  last_miss_ = number;
  const std::uint32_t count = in_order ? blocks_ahead(number) : 1;
  const std::span<unsigned char> target = std::span(read_ahead_).first(std::size_t{count} * kBlockSize);
  std::size_t got = 0;
  if (const int error = file_.read_at(std::uint64_t{number} * kBlockSize, target, got); error != 0) {
    fail(Error::kRead, path_, error);
  }
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(got), target.end(), 0);
  // The blocks read ahead wait unmarked, so that the clock gives them up
  // first if the walk never comes to them; only whole blocks read are kept.
  const auto whole = static_cast<std::uint32_t>(got / kBlockSize);
  for (std::uint32_t i = 1; i < std::min(count, whole); ++i) {
    const std::size_t slot = take_slot(number + i);
    std::copy_n(&read_ahead_[std::size_t{i} * kBlockSize], kBlockSize, bytes(slot).begin());
    states_[slot].used = false;
  }
  const std::size_t slot = take_slot(number);
  Block& block = bytes(slot);
  std::copy_n(read_ahead_.begin(), kBlockSize, block.begin());
  return block;
}

Block& BlockCache::change(std::uint32_t number) {
  read(number);
  const auto slot = static_cast<std::size_t>(slot_of_block_[number]);
  states_[slot].dirty = true;
  return bytes(slot);
}

Block& BlockCache::fresh(std::uint32_t number) {
  std::size_t slot;
  if (number < slot_of_block_.size() && slot_of_block_[number] >= 0) {
    slot = static_cast<std::size_t>(slot_of_block_[number]);
  } else {
    slot = take_slot(number);
  }
  states_[slot].dirty = true;
  states_[slot].used = true;
  Block& block = bytes(slot);
  block.fill(0);
  return block;
}

void BlockCache::flush() {
  std::vector<std::size_t> dirty;
  for (std::size_t slot = 0; slot < states_.size(); ++slot) {
    if (states_[slot].holds && states_[slot].dirty) dirty.push_back(slot);
  }
  std::sort(dirty.begin(), dirty.end(),
            [this](std::size_t a, std::size_t b) { return states_[a].number < states_[b].number; });
  // Neighbouring blocks go out in one write.
  std::size_t first = 0;
  while (first < dirty.size()) {
    std::size_t last = first + 1;
    while (last < dirty.size() && last - first < 128 &&
           states_[dirty[last]].number == states_[dirty[last - 1]].number + 1) {
      ++last;
    }
    write_run(dirty, first, last);
    first = last;
  }
}

void BlockCache::write_run(const std::vector<std::size_t>& slots, std::size_t first,
                           std::size_t last) {
  std::vector<unsigned char> run;
  run.reserve((last - first) * kBlockSize);
  for (std::size_t i = first; i < last; ++i) {
    const Block& block = bytes(slots[i]);
    run.insert(run.end(), block.begin(), block.end());
  }
  const std::uint64_t offset = std::uint64_t{states_[slots[first]].number} * kBlockSize;
  if (const int error = file_.write_at(offset, run); error != 0) fail(Error::kWrite, path_, error);
  for (std::size_t i = first; i < last; ++i) states_[slots[i]].dirty = false;
}

}  // namespace xbase

namespace xbase {

void BlockCache::forget(std::uint32_t number) {
  if (number >= slot_of_block_.size() || slot_of_block_[number] < 0) return;
  SlotState& state = states_[static_cast<std::size_t>(slot_of_block_[number])];
  state = {};  // a free slot, which the clock takes first
  slot_of_block_[number] = -1;
}

void BlockCache::write_blocks(std::uint32_t first, std::span<const unsigned char> bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size() / kBlockSize);
  for (std::uint32_t i = 0; i < count; ++i) forget(first + i);
  if (const int error = file_.write_at(std::uint64_t{first} * kBlockSize, bytes); error != 0) {
    fail(Error::kWrite, path_, error);
  }
}

}  // namespace xbase
