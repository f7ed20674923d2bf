// The signals that stop a run, and ending the program by one of them.
#pragma once

namespace port {

// Run when a run has to stop at once; may only call what is safe inside a
// signal handler (remove_file of port/files.h).
using ImmediateStopAction = void (*)();

// Catches the stop signals: the operator's SIGINT, SIGTERM and SIGHUP, and
// SIGPIPE, which a write into a closed pipe raises. A caught signal is only
// noted (stop_signal); the run stops at its next check. A second operator
// signal runs `at_once` and ends the program by that signal there and then.
// A signal that the program was started with ignored (nohup, a background
// job) stays ignored.
void catch_stop_signals(ImmediateStopAction at_once);

// The first stop signal that came, else 0. A write of standard output that
// failed because its pipe was closed counts as SIGPIPE, also when SIGPIPE
// itself is ignored.
int stop_signal();

// Ends the program by `signal_number` as its default action does: no exit
// actions run, and the parent sees the signal.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace port
