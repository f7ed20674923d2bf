// A ring of items that one thread puts in and one other thread takes out, in
// order: how the main thread hands the pairs it finds to the thread that
// writes the report. Both sides count what they did and tell the other side
// a batch at a time, so that neither touches the other's counts per item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/shared_count.h"

template <typename Item, std::size_t kCapacity>
class ItemRing {
 public:
  // Items told to the other side at a time.
  static constexpr std::uint64_t kTellEvery = kCapacity / 4;

  // Putting side. Puts `item` in, first waiting for room while the ring is
  // full; false once stopped.
  bool put(const Item& item) {
    Item* slot = room();
    if (slot == nullptr) return false;
    *slot = item;
    placed();
    return true;
  }
  // Putting side, for an item made in place: the slot of the next item,
  // first waiting for room while the ring is full; nullptr once stopped. The
  // slot still holds an item taken before, and the caller sets every member
  // that the taking side reads, then calls placed().
  Item* room() {
    if (put_ - room_seen_ == kCapacity) {
      tell_put();
      room_seen_ = taken_.value();
      if (put_ - room_seen_ == kCapacity) {
        if (!taken_.wait_beyond(put_ - kCapacity)) return nullptr;
        room_seen_ = taken_.value();
      }
    }
    return &items_[put_ % kCapacity];
  }
  // REQUIRES: room() gave a slot, which is now made. Puts it in.
  void placed() {
    ++put_;
    if (put_ - told_put_ >= kTellEvery) tell_put();
  }
  // Tells the taking side of every item put in.
  void tell_put() {
    if (put_ == told_put_) return;
    put_count_.raise(put_ - told_put_);
    told_put_ = put_;
  }

  // Taking side. Whether an item is there to take without waiting.
  bool has_next() {
    if (next_ == available_) available_ = put_count_.value();
    return next_ < available_;
  }
  // The next item, waiting for it; nullptr once stopped. It stays in place
  // until done_with_next().
  const Item* next() {
    if (!has_next()) {
      tell_taken();
      if (!put_count_.wait_beyond(next_)) return nullptr;
      available_ = put_count_.value();
    }
    return &items_[next_ % kCapacity];
  }
  void done_with_next() {
    ++next_;
    if (next_ - told_taken_ >= kTellEvery) tell_taken();
  }

  // Either side: wakes both for good.
  void stop() {
    put_count_.stop();
    taken_.stop();
  }

 private:
  void tell_taken() {
    if (next_ == told_taken_) return;
    taken_.raise(next_ - told_taken_);
    told_taken_ = next_;
  }

  // On the heap: a ring may hold thousands of items.
  std::unique_ptr<Item[]> items_ = std::make_unique<Item[]>(kCapacity);
  SharedCount put_count_;  // items put in and told
  SharedCount taken_;      // items taken out and told
  // The putting side's own.
  alignas(64) std::uint64_t put_ = 0;
  std::uint64_t told_put_ = 0;
  std::uint64_t room_seen_ = 0;  // taken_ as last seen
  // The taking side's own.
  alignas(64) std::uint64_t next_ = 0;
  std::uint64_t told_taken_ = 0;
  std::uint64_t available_ = 0;  // put_count_ as last seen
};
