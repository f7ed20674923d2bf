// The stop signals: noted by the handler, acted on by the run at its next
// record; see process.h.
#include "port/process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "port/output.h"

namespace port {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t pending_signal = 0;
ImmediateStopAction immediate_stop = nullptr;

// A closed pipe is noted once and never escalates: every later write into
// the pipe raises SIGPIPE again, and the run is on its way to stop already.
void on_stop_signal(int signal_number) {
  if (signal_number == SIGPIPE) {
    if (pending_signal == 0) pending_signal = SIGPIPE;
    return;
  }
  if (pending_signal != 0) {
    if (immediate_stop != nullptr) immediate_stop();
    end_by_signal(signal_number);
  }
  pending_signal = signal_number;
}

bool ignored_from_start(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void catch_stop_signals(ImmediateStopAction at_once) {
  immediate_stop = at_once;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // One handler at a time; SA_RESTART so that a signal never cuts a read of
  // the user file short.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kStopSignals) {
    if (!ignored_from_start(signal_number)) sigaction(signal_number, &action, nullptr);
  }
}

int stop_signal() {
  const int signal_number = pending_signal;
  if (signal_number != 0) return signal_number;
  return output_error() == EPIPE ? SIGPIPE : 0;
}

void end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Inside the handler the signal is blocked: unblocked, it ends the
  // program as soon as it is raised.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace port
