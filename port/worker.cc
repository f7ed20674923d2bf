// Worker threads started with every signal blocked: a thread inherits the
// signal mask of the thread that starts it, so the mask is set around the
// start and put back after.
#include "port/worker.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <utility>

namespace port {

std::thread start_worker(std::function<void()> body) {
  sigset_t all;
  sigfillset(&all);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread worker(std::move(body));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return worker;
}

int usable_processors() {
  static const int processors = [] {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(1, CPU_COUNT(&usable));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  }();
  return processors;
}

}  // namespace port
