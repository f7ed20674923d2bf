// A count that one thread raises and one other thread waits on: how the
// app's worker threads and the main thread hand work to each other. A raise
// wakes the waiter only while it sleeps and once the count passes what it
// waits for, so a waiter that needs many steps is woken once, not at every
// step. Either side can stop the count, which wakes the waiter for good.
//
// The waiter sleeps on a 32-bit word of the count's own, which the system's
// wait takes as it is. The 64-bit count itself would go through the standard
// library's table of shared words, where every count of this kind lands on
// the same one, and each wake would wake every sleeping waiter of every count.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/spin_wait.h"

// A cache line of its own: the raiser's writes do not slow down whoever
// works beside it.
class alignas(64) SharedCount {
 public:
  // The count; everything the raiser wrote before raising it to this value
  // is seen.
  std::uint64_t value() const { return bits_.load(std::memory_order_acquire) & ~kStopped; }
  bool stopped() const { return (bits_.load(std::memory_order_relaxed) & kStopped) != 0; }

  // Raises the count by `step`. Only one thread raises a count.
  void raise(std::uint64_t step) {
    // Sequentially consistent with the waiter's note of what it waits for:
    // either the waiter sees the new count, or the raiser sees the note.
    const std::uint64_t raised = bits_.fetch_add(step) + step;
    if ((raised & ~kStopped) > waits_for_.load()) wake();
  }

  void stop() {
    bits_.fetch_or(kStopped);
    wake();
  }

  // Waits until the count passes `count`: true then, false once stopped.
  // Only one thread waits on a count.
  bool wait_beyond(std::uint64_t count) {
    for (int spin = 0; spin < spin_wait::steps(); ++spin) {
      const std::uint64_t bits = bits_.load(std::memory_order_acquire);
      if ((bits & kStopped) != 0) return false;
      if (bits > count) return true;
      spin_wait::pause();
    }
    waits_for_.store(count);
    for (;;) {
      // The word before the count: a raise that the count does not show
      // yet changes the word after this read, and the wait returns at once.
      const std::uint32_t wakes = wakes_.load();
      const std::uint64_t bits = bits_.load();
      if ((bits & kStopped) != 0 || bits > count) {
        waits_for_.store(kNobody);
        return (bits & kStopped) == 0;
      }
      wakes_.wait(wakes);
    }
  }

 private:
  static constexpr std::uint64_t kStopped = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kNobody = ~std::uint64_t{0};

  // Wakes the waiter if it sleeps: the word it sleeps on changes first.
  void wake() {
    wakes_.fetch_add(1);
    wakes_.notify_one();
  }

  std::atomic<std::uint64_t> bits_{0};
  // What the waiter waits for the count to pass while it may sleep; kNobody
  // while it does not.
  std::atomic<std::uint64_t> waits_for_{kNobody};
  // The word the waiter sleeps on: of the size the system's wait takes
  // itself, so that a wake reaches this count's waiter alone.
  std::atomic<std::uint32_t> wakes_{0};
};
