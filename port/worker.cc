// Worker threads started with every signal blocked: a thread inherits the
// signal mask of the thread that starts it, so the mask is set around the
// start and put back after.
#include "port/worker.h"

#include <pthread.h>
#include <signal.h>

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

}  // namespace port
