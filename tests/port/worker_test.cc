// Worker threads: the stop signals are blocked in the worker, and the
// starting thread's own mask is as it was; the processors a run may use are
// those it is allowed, not all the machine has.
#include "port/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// In a child held to one processor, as `taskset -c` holds a run.
TEST(WorkerTest, UsableProcessorsAreThoseTheProcessIsAllowed) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(port::usable_processors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(port::usable_processors(), CPU_COUNT(&allowed));
}

}  // namespace
