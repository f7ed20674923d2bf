// Worker threads of the program. A worker never takes a signal: the stop
// signals must reach the main thread, whose handler notes them for the run's
// next check (port/process.h).
#pragma once

#include <functional>
#include <thread>

namespace port {

// Starts `body` on a new thread with every signal blocked. The caller joins
// it (or keeps it joinable until the program ends).
std::thread start_worker(std::function<void()> body);

// The processors this process may run on, at least 1; worked out once.
int usable_processors();

}  // namespace port
