// The hand-over of entries from the worker that makes them to the walker.
#include "xbase/entry_feed.h"

#include <algorithm>
#include <utility>

#include "port/worker.h"

namespace xbase {

// Moves a fixed set of chunks round in a circle: the worker takes one from free_, fills it through
// room() and queues it in full_; next() reads it out and gives it back. A worker that gets ahead
// waits for a free chunk, so memory stays bounded. The walker calls start(), then next(), then
// let_go(), and take_outcome() last. Chunk sizes are rounded down to whole slots, so 100 bytes
// with slots of 24 make 4 slots.
EntryFeed::EntryFeed(std::size_t slot_size, std::size_t chunk_bytes, std::size_t chunks)
    : slot_size_(slot_size), chunk_bytes_(std::max<std::size_t>(1, chunk_bytes / slot_size) * slot_size),
      chunks_(std::max<std::size_t>(2, chunks)),
      unread_slot_(std::make_unique_for_overwrite<unsigned char[]>(slot_size)) {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    chunks_[i].bytes = std::make_unique_for_overwrite<unsigned char[]>(chunk_bytes_);
    free_.push_back(i);
  }
}

EntryFeed::~EntryFeed() { let_go(); }

void EntryFeed::start(std::function<void()> produce) {
  worker_ = port::start_worker([this, produce = std::move(produce)] { run(produce); });
}

void EntryFeed::run(const std::function<void()>& produce) {
  try {
    produce();
  } catch (...) {
    failure_ = std::current_exception();
  }
  // The last chunk, often partly filled, is queued before worker_done_ is set, and also after a
  // failure, so the walker still gets the entries made until then.
  if (filling_.chunk != kNone) hand_on_filling();
  const std::lock_guard lock(mutex_);
  worker_done_ = true;
  changed_.notify_all();
}

void EntryFeed::hand_on_filling() {
  Chunk& chunk = chunks_[filling_.chunk];
  chunk.used = static_cast<std::size_t>(filling_.at - chunk.bytes.get());
  const std::lock_guard lock(mutex_);
  full_.push_back(filling_.chunk);
  filling_.chunk = kNone;
  changed_.notify_all();
}

// The slot counts as used at once but is handed on no earlier than the next call or the end of the
// run; the worker must have written it by then.
unsigned char* EntryFeed::room() {
  if (filling_.at != filling_.end) {
    unsigned char* slot = filling_.at;
    filling_.at += slot_size_;
    return slot;
  }
  if (filling_.chunk != kNone) hand_on_filling();
  if (worker_saw_let_go_) return unread_slot_.get();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return let_go_ || !free_.empty(); });
  if (let_go_) {
    worker_saw_let_go_ = true;
    filling_.at = filling_.end = nullptr;
    return unread_slot_.get();
  }
  filling_.chunk = free_.back();
  free_.pop_back();
  unsigned char* start = chunks_[filling_.chunk].bytes.get();
  filling_.at = start + slot_size_;
  filling_.end = start + chunk_bytes_;
  return start;
}

const unsigned char* EntryFeed::next() {
  if (reading_.at != reading_.end) {
    const unsigned char* slot = reading_.at;
    reading_.at += slot_size_;
    return slot;
  }
  std::unique_lock lock(mutex_);
  if (let_go_) return nullptr;
  // Given back only now, because the entry returned last had to stay valid until this call.
  if (reading_.chunk != kNone) {
    free_.push_back(reading_.chunk);
    reading_.chunk = kNone;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return worker_done_ || !full_.empty(); });
  // Empty after the wait means that the worker is done, as chunks still queued are read first.
  if (full_.empty()) {
    ended_ = true;
    return nullptr;
  }
  reading_.chunk = full_.front();
  full_.pop_front();
  Chunk& chunk = chunks_[reading_.chunk];
  reading_.at = chunk.bytes.get() + slot_size_;
  reading_.end = chunk.bytes.get() + chunk.used;
  return chunk.bytes.get();
}

void EntryFeed::let_go() {
  {
    // Set under the mutex, so that a worker about to wait cannot miss the wake-up.
    const std::lock_guard lock(mutex_);
    let_go_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void EntryFeed::take_outcome() {
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace xbase
