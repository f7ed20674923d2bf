#include "xbase/block_cache.h"

#include <algorithm>

#include "xbase/errors.h"

namespace xbase {

BlockCache::BlockCache(File& file, std::string path, std::size_t capacity)
    : file_(file), path_(std::move(path)), capacity_(std::max<std::size_t>(capacity, 8)) {}

std::int32_t BlockCache::find(std::uint32_t number) {
  if (number >= slot_of_block_.size()) return -1;
  return slot_of_block_[number];
}

void BlockCache::unlink(std::int32_t slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  if (s.newer >= 0) slots_[static_cast<std::size_t>(s.newer)].older = s.older; else head_ = s.older;
  if (s.older >= 0) slots_[static_cast<std::size_t>(s.older)].newer = s.newer; else tail_ = s.newer;
  s.newer = s.older = -1;
}

void BlockCache::push_front(std::int32_t slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.newer = -1;
  s.older = head_;
  if (head_ >= 0) slots_[static_cast<std::size_t>(head_)].newer = slot;
  head_ = slot;
  if (tail_ < 0) tail_ = slot;
}

// A slot for `number`: a new one while there is room, else the least
// recently used, written back first when it was changed.
std::int32_t BlockCache::take_slot(std::uint32_t number) {
  std::int32_t slot;
  if (slots_.size() < capacity_) {
    slots_.emplace_back();
    slot = static_cast<std::int32_t>(slots_.size() - 1);
  } else {
    slot = tail_;
    Slot& victim = slots_[static_cast<std::size_t>(slot)];
    if (victim.dirty) {
      if (const int error = file_.write_at(std::uint64_t{victim.number} * kBlockSize, victim.bytes);
          error != 0) {
        fail(Error::kWrite, path_, error);
      }
    }
    if (slot_of_block_[victim.number] == slot) slot_of_block_[victim.number] = -1;
    unlink(slot);
  }
  if (number >= slot_of_block_.size()) slot_of_block_.resize(std::size_t{number} + 1, -1);
  slot_of_block_[number] = slot;
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.number = number;
  s.dirty = false;
  push_front(slot);
  return slot;
}

const Block& BlockCache::read(std::uint32_t number) {
  std::int32_t slot = find(number);
  if (slot >= 0) {
    if (slot != head_) {
      unlink(slot);
      push_front(slot);
    }
    return slots_[static_cast<std::size_t>(slot)].bytes;
  }
  slot = take_slot(number);
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  std::size_t got = 0;
  if (const int error = file_.read_at(std::uint64_t{number} * kBlockSize, s.bytes, got); error != 0) {
    slot_of_block_[number] = -1;  // the slot stays listed and is reused in its turn
    fail(Error::kRead, path_, error);
  }
  std::fill(s.bytes.begin() + static_cast<std::ptrdiff_t>(got), s.bytes.end(), 0);
  return s.bytes;
}

Block& BlockCache::change(std::uint32_t number) {
  read(number);
  Slot& s = slots_[static_cast<std::size_t>(head_)];
  s.dirty = true;
  return s.bytes;
}

Block& BlockCache::fresh(std::uint32_t number) {
  std::int32_t slot = find(number);
  if (slot >= 0) {
    unlink(slot);
    push_front(slot);
  } else {
    slot = take_slot(number);
  }
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.bytes.fill(0);
  s.dirty = true;
  return s.bytes;
}

void BlockCache::flush() {
  std::vector<std::int32_t> dirty;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].dirty) dirty.push_back(static_cast<std::int32_t>(i));
  }
  std::sort(dirty.begin(), dirty.end(), [this](std::int32_t a, std::int32_t b) {
    return slots_[static_cast<std::size_t>(a)].number < slots_[static_cast<std::size_t>(b)].number;
  });
  // Neighbouring blocks go out in one write.
  auto first = dirty.cbegin();
  while (first != dirty.cend()) {
    auto last = first + 1;
    while (last != dirty.cend() && last - first < 128 &&
           slots_[static_cast<std::size_t>(*last)].number ==
               slots_[static_cast<std::size_t>(*(last - 1))].number + 1) {
      ++last;
    }
    write_run(first, last);
    first = last;
  }
}

void BlockCache::write_run(std::vector<std::int32_t>::const_iterator first,
                           std::vector<std::int32_t>::const_iterator last) {
  std::vector<unsigned char> run;
  run.reserve(static_cast<std::size_t>(last - first) * kBlockSize);
  for (auto it = first; it != last; ++it) {
    const Block& bytes = slots_[static_cast<std::size_t>(*it)].bytes;
    run.insert(run.end(), bytes.begin(), bytes.end());
  }
  const std::uint64_t offset = std::uint64_t{slots_[static_cast<std::size_t>(*first)].number} * kBlockSize;
  if (const int error = file_.write_at(offset, run); error != 0) fail(Error::kWrite, path_, error);
  for (auto it = first; it != last; ++it) slots_[static_cast<std::size_t>(*it)].dirty = false;
}

}  // namespace xbase
