// Sorting gathered index entries: a least-significant-digit radix sort on
// the first 12 key bytes, which passes over every byte position that does
// not vary (phone numbers share their area code and dashes, numbers their
// exponent), then, for longer keys, a stable sort of each group of entries
// whose first 12 bytes agree. Both steps are stable, so equal keys keep the
// order in which they came. A large run is sorted as two halves at once, the
// second on a thread of its own, and the halves are then merged, the first
// half's entry first among equal keys: the same order, in a little more than
// half the time. Moving the entries into key order is shared the same way.
#include "xbase/sorted_run.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <thread>
#include <utility>

#include "port/worker.h"
#include "xbase/limits.h"

namespace xbase {
namespace {

constexpr std::size_t kRadix = 256;

// Does part(0, half) here and part(half, count) on a thread of its own at
// once, for counts from the limit up where more than two processors are
// there, and otherwise part(0, count) here; true when it took two halves.
template <typename Part>
bool in_two_halves(std::size_t count, const Part& part) {
  const std::size_t half = count / 2;
  std::thread second;
  if (count >= std::max<std::size_t>(limits().halved_sort_entries, 2) && port::usable_processors() > 2) {
    try {
      second = port::start_worker([&part, half, count] { part(half, count); });
    } catch (...) {
      // No thread to be had: the whole run here.
    }
  }
  if (!second.joinable()) {
    part(0, count);
    return false;
  }
  part(0, half);
  second.join();
  return true;
}

// Byte `position` (0 the most significant) of a key prefix.
template <typename Prefix>
unsigned digit(const Prefix& prefix, std::size_t position) {
  return position < 8 ? static_cast<unsigned>(prefix.high >> (56 - 8 * position)) & 0xFF
                      : static_cast<unsigned>(prefix.low >> (88 - 8 * position)) & 0xFF;
}

}  // namespace

KeyPrefix key_prefix(const unsigned char* key, std::size_t key_length) {
  KeyPrefix prefix;
  if (key_length >= kPrefixBytes) {
    // Two loads turned round: the order of the bytes is the order of numbers.
    std::memcpy(&prefix.high, key, sizeof prefix.high);
    std::memcpy(&prefix.low, key + 8, sizeof prefix.low);
    if constexpr (std::endian::native == std::endian::little) {
      prefix.high = __builtin_bswap64(prefix.high);
      prefix.low = __builtin_bswap32(prefix.low);
    }
    return prefix;
  }
  for (std::size_t i = 0; i < 8; ++i) prefix.high = (prefix.high << 8) | (i < key_length ? key[i] : 0);
  for (std::size_t i = 8; i < kPrefixBytes; ++i) {
    prefix.low = (prefix.low << 8) | (i < key_length ? key[i] : 0);
  }
  return prefix;
}

SortedRun::SortedRun(const EntryLayout& layout, std::size_t capacity)
    : layout_(layout), capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t SortedRun::bytes_per_entry(const EntryLayout& layout) {
  return layout.size + 2 * sizeof(Handle);
}

bool SortedRun::prepare() {
  if (entries_ != nullptr) return false;
  // Uninitialised: memory is taken from the system only as entries come,
  // unless the owner takes its pages ahead.
  entries_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_ * layout_.size);
  order_ = std::make_unique_for_overwrite<Handle[]>(capacity_);
  scratch_ = std::make_unique_for_overwrite<Handle[]>(capacity_);
  return true;
}

unsigned char* SortedRun::add() { return &entries_[count_++ * layout_.size]; }

void SortedRun::release() {
  count_ = 0;
  entries_.reset();
  order_.reset();
  scratch_.reset();
}

void SortedRun::sort() {
  if (in_two_halves(count_, [this](std::size_t begin, std::size_t end) { sort_range(begin, end); })) {
    merge_halves(count_ / 2);
  }
}

void SortedRun::sort_range(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char* key = &entries_[i * layout_.size + layout_.key_offset];
    const KeyPrefix prefix = key_prefix(key, layout_.key_length);
    order_[i] = {prefix.high, prefix.low, static_cast<std::uint32_t>(i)};
  }
  if (radix_sort_prefixes(begin, end)) {
    if (begin == 0 && end == count_) {
      std::swap(order_, scratch_);
    } else {
      std::copy(&scratch_[begin], &scratch_[end], &order_[begin]);
    }
  }
  if (layout_.key_length > kPrefixBytes) order_equal_prefixes(begin, end);
}

bool SortedRun::rest_before(const Handle& a, const Handle& b) const {
  const std::size_t rest_offset = layout_.key_offset + kPrefixBytes;
  return std::memcmp(&entries_[std::size_t{a.arrival} * layout_.size + rest_offset],
                     &entries_[std::size_t{b.arrival} * layout_.size + rest_offset],
                     layout_.key_length - kPrefixBytes) < 0;
}

bool SortedRun::goes_before(const Handle& a, const Handle& b) const {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  return layout_.key_length > kPrefixBytes && rest_before(a, b);
}

void SortedRun::merge_halves(std::size_t half) {
  const Handle* first = &order_[0];
  const Handle* const first_end = &order_[half];
  const Handle* second = first_end;
  const Handle* const second_end = &order_[count_];
  Handle* out = &scratch_[0];
  while (first != first_end && second != second_end) {
    *out++ = goes_before(*second, *first) ? *second++ : *first++;
  }
  out = std::copy(first, first_end, out);
  std::copy(second, second_end, out);
  std::swap(order_, scratch_);
}

void SortedRun::arrange(SortedRun& spare) {
  assert(spare.empty() && spare.capacity_ == capacity_ && spare.layout_.size == layout_.size);
  if (spare.entries_ == nullptr) {
    spare.entries_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_ * layout_.size);
  }
  unsigned char* arranged = spare.entries_.get();
  in_two_halves(count_, [this, arranged](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      fetch_ahead(i, end);
      std::memcpy(&arranged[i * layout_.size], entry(i), layout_.size);
      order_[i].arrival = static_cast<std::uint32_t>(i);
    }
  });
  std::swap(entries_, spare.entries_);
}

void SortedRun::in_halves(const std::function<void(std::size_t, std::size_t)>& part) const {
  in_two_halves(count_, part);
}

bool SortedRun::radix_sort_prefixes(std::size_t begin, std::size_t end) {
  const std::size_t count = end - begin;
  const std::size_t positions = std::min(layout_.key_length, kPrefixBytes);
  std::array<std::array<std::uint32_t, kRadix>, kPrefixBytes> counts{};
  Handle* from = &order_[begin];
  Handle* to = &scratch_[begin];
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t p = 0; p < positions; ++p) ++counts[p][digit(from[i], p)];
  }
  bool in_scratch = false;
  for (std::size_t p = positions; p-- > 0;) {
    auto& digit_count = counts[p];
    if (count == 0 || digit_count[digit(from[0], p)] == count) continue;  // all alike
    std::array<std::uint32_t, kRadix> start{};
    for (std::size_t d = 1; d < kRadix; ++d) start[d] = start[d - 1] + digit_count[d - 1];
    for (std::size_t i = 0; i < count; ++i) {
      const Handle& handle = from[i];
      to[start[digit(handle, p)]++] = handle;
    }
    std::swap(from, to);
    in_scratch = !in_scratch;
  }
  return in_scratch;
}

// Entries whose first 12 bytes agree are in the order they came; a stable
// sort on the rest of their keys keeps that order among equal keys.
void SortedRun::order_equal_prefixes(std::size_t begin, std::size_t end) {
  const auto rest_less = [this](const Handle& a, const Handle& b) { return rest_before(a, b); };
  std::size_t first = begin;
  while (first < end) {
    std::size_t last = first + 1;
    while (last < end && order_[last].high == order_[first].high && order_[last].low == order_[first].low) {
      ++last;
    }
    if (last - first > 1) std::stable_sort(&order_[first], &order_[last], rest_less);
    first = last;
  }
}

}  // namespace xbase
