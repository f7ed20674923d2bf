// Worker threads: the stop signals are blocked in the worker, and the
// starting thread's own mask is as it was.
#include "port/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace {

sigset_t current_mask() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

bool blocked(const sigset_t& mask, int signal_number) { return sigismember(&mask, signal_number) == 1; }

TEST(WorkerTest, TakesNoStopSignalAndLeavesTheStarterAsItWas) {
  const bool int_blocked_before = blocked(current_mask(), SIGINT);
  sigset_t in_worker;
  sigemptyset(&in_worker);
  std::thread worker = port::start_worker([&in_worker] { in_worker = current_mask(); });
  worker.join();
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    EXPECT_TRUE(blocked(in_worker, signal_number)) << signal_number;
  }
  EXPECT_FALSE(int_blocked_before);
  EXPECT_FALSE(blocked(current_mask(), SIGINT));
}

}  // namespace
