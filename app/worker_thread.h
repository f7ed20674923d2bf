// A worker thread of the app, started with every signal blocked
// (port/worker.h) and stopped and joined by its owner; or at the program's
// end when the program ends while it runs (the database error report ends
// the program from inside a store or a walk step), before anything the
// program tears down at its end (the hash library's state, say) can be
// taken from under it.
#pragma once

#include <functional>
#include <thread>

class WorkerThread {
 public:
  // Runs `body` on a new thread; `stop`, called from another thread, makes
  // it return soon. REQUIRES: made and destroyed by the main thread.
  WorkerThread(std::function<void()> body, std::function<void()> stop);
  // Stops and joins the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void stop_and_join();

 private:
  std::function<void()> stop_;
  std::thread thread_;
};
