// A count that one thread raises and one other thread waits on: how the
// app's worker threads and the main thread hand work to each other. A raise
// wakes the waiter only once the count passes what it waits for, so a waiter
// that needs many steps is woken once, not at every step. Either side can
// stop the count, which wakes the waiter for good.
#pragma once

#include <atomic>
#include <cstdint>

#include "port/worker.h"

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
    if ((raised & ~kStopped) > waits_for_.load()) bits_.notify_one();
  }

  void stop() {
    bits_.fetch_or(kStopped);
    bits_.notify_one();
  }

  // Waits until the count passes `count`: true then, false once stopped.
  // Only one thread waits on a count.
  bool wait_beyond(std::uint64_t count) {
    // A short spin first: what a thread waits for mostly comes within tens
    // of microseconds, and a thread put to sleep takes about as long again
    // to wake.
    for (int spin = 0; spin < spins(); ++spin) {
      const std::uint64_t bits = bits_.load(std::memory_order_acquire);
      if ((bits & kStopped) != 0) return false;
      if (bits > count) return true;
      spin_pause();
    }
    waits_for_.store(count);
    for (;;) {
      const std::uint64_t bits = bits_.load();
      if ((bits & kStopped) != 0) return false;
      if (bits > count) return true;
      bits_.wait(bits);
    }
  }

 private:
  static constexpr std::uint64_t kStopped = std::uint64_t{1} << 63;
  // About 70 microseconds of pauses on the machine that set it.
  static constexpr int kSpins = 2000;
  // The most threads a run keeps busy at once: in the scan the main thread,
  // the writer, the merge's worker, the paging worker and eight readers.
  static constexpr int kBusiestRun = 12;

  // One step of a spin wait: tells the processor that the thread only waits.
  static void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  // Only where the processors are enough for every busy thread: with fewer,
  // a spinning thread keeps the one it waits for off a processor.
  static int spins() {
    static const int steps = port::usable_processors() >= kBusiestRun ? kSpins : 0;
    return steps;
  }
  std::atomic<std::uint64_t> bits_{0};
  // What the waiter waits for the count to pass; the count starts beyond it.
  std::atomic<std::uint64_t> waits_for_{0};
};
