// The app's worker threads, and the action at the program's end that stops
// whichever of them still run.
#include "app/worker_thread.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <system_error>
#include <utility>

#include "app/run_end.h"
#include "port/console.h"
#include "port/output.h"
#include "port/worker.h"

namespace {

// The threads that run: at most the scan's readers and its writing thread
// at once (seven), with room to spare.
std::array<WorkerThread*, 16> running{};
std::size_t running_count = 0;

void stop_running_threads() {
  while (running_count > 0) running[running_count - 1]->stop_and_join();
}

void forget(WorkerThread* thread) {
  const auto end = running.begin() + static_cast<std::ptrdiff_t>(running_count);
  const auto found = std::find(running.begin(), end, thread);
  if (found == end) return;
  std::move(found + 1, end, found);
  --running_count;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body, std::function<void()> stop)
    : stop_(std::move(stop)) {
  // Registered once; a program that could not register it only loses the
  // stop at its end.
  static const bool stopped_at_end = port::at_program_end(stop_running_threads);
  static_cast<void>(stopped_at_end);
  if (running_count < running.size()) running[running_count++] = this;
  try {
    thread_ = port::start_worker(std::move(body));
  } catch (const std::system_error& error) {
    // No more threads (a process limit): the run cannot go on without it.
    forget(this);
    port::tell("Error starting a worker thread: %s\n", error.what());
    end_failed_run();
  }
}

WorkerThread::~WorkerThread() { stop_and_join(); }

void WorkerThread::stop_and_join() {
  forget(this);
  if (!thread_.joinable()) return;
  stop_();
  thread_.join();
}
