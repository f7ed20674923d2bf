// The stop signals, each case in a child process so that its signals and its
// end stay the child's.
#include "port/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "port/output.h"

namespace {

int report_pipe = -1;

// The immediate-stop action: only write(), as in a signal handler.
void say_at_once() {
  static constexpr char kText[] = "at once";
  [[maybe_unused]] const ssize_t written = write(report_pipe, kText, sizeof kText - 1);
}

struct ChildEnd {
  int status = 0;
  std::string said;  // what the child's action wrote
};

// Runs `body` in a child; its exit status is the body's result.
ChildEnd in_child(const std::function<int()>& body) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    report_pipe = ends[1];
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal_number, SIG_DFL);
    _exit(body());
  }
  close(ends[1]);
  ChildEnd end;
  waitpid(child, &end.status, 0);
  char chunk[64];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) end.said.append(chunk, static_cast<std::size_t>(got));
  close(ends[0]);
  return end;
}

TEST(StopSignals, TheFirstIsNotedTheSecondStopsAtOnceByItself) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    const ChildEnd end = in_child([signal_number] {
      port::catch_stop_signals(say_at_once);
      if (port::stop_signal() != 0) return 3;
      raise(signal_number);
      if (port::stop_signal() != signal_number) return 4;
      raise(signal_number);
      return 5;
    });
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << WEXITSTATUS(end.status);
    EXPECT_EQ(WTERMSIG(end.status), signal_number);
    EXPECT_EQ(end.said, "at once");
  }
}

TEST(StopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  const ChildEnd end = in_child([] {
    std::signal(SIGHUP, SIG_IGN);
    port::catch_stop_signals(say_at_once);
    raise(SIGHUP);
    raise(SIGHUP);
    return port::stop_signal() == 0 ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

// Every write into a closed pipe raises SIGPIPE again: noted once, it never
// stops the run at once, and a later operator signal still does.
TEST(StopSignals, AClosedPipeIsNotedAndNeverEscalates) {
  const ChildEnd end = in_child([] {
    port::catch_stop_signals(say_at_once);
    raise(SIGPIPE);
    raise(SIGPIPE);
    if (port::stop_signal() != SIGPIPE) return 3;
    raise(SIGTERM);
    return 4;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << WEXITSTATUS(end.status);
  EXPECT_EQ(WTERMSIG(end.status), SIGTERM);
}

// With SIGPIPE ignored the failed write tells of the closed pipe.
TEST(StopSignals, AReportWriteIntoAClosedPipeCountsAsSigpipe) {
  const ChildEnd end = in_child([] {
    std::signal(SIGPIPE, SIG_IGN);
    port::catch_stop_signals(nullptr);
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) return 2;
    close(ends[0]);
    port::out("a report line\n");
    if (port::flush_output() != EPIPE) return 3;
    return port::stop_signal() == SIGPIPE ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

TEST(StopSignals, EndByASignalThatIsCaught) {
  const ChildEnd end = in_child([]() -> int {
    port::catch_stop_signals(say_at_once);
    raise(SIGINT);
    port::end_by_signal(port::stop_signal());
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGINT);
  EXPECT_EQ(end.said, "");
}

}  // namespace
