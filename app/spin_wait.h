// The short spin before a thread sleeps: what a thread waits for mostly
// comes within tens of microseconds, and a thread put to sleep takes about
// as long again to wake.
#pragma once

#include "port/worker.h"

namespace spin_wait {

// Pauses a spin takes before the thread sleeps: about 70 microseconds on the
// machine that set it, and none where the processors are fewer than twelve,
// where a spinning thread keeps the one it waits for off a processor. The
// scan keeps up to fifteen threads busy (the main thread, the report's
// writer, the merge's worker and twelve readers), but a reader spins only
// while it has nothing to read (and longer than the others: app/rereads.h).
inline int steps() {
  constexpr int kSpins = 2000;
  constexpr int kBusiestRun = 12;
  static const int spins = port::usable_processors() >= kBusiestRun ? kSpins : 0;
  return spins;
}

// One step of a spin: tells the processor that the thread only waits.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace spin_wait
