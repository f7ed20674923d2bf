// The console and process layer, the real one: each case runs in a child
// process, so that a terminal, an exit or a signal stays the child's.
#include "port/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads what is there on `fd` within `milliseconds`.
std::string drain(int fd, int milliseconds) {
  std::string got;
  pollfd wait{fd, POLLIN, 0};
  // The wait starts anew after each chunk, so this returns once the descriptor has been silent for
  // `milliseconds`, or sooner at the end of the stream or on a read error.
  while (poll(&wait, 1, milliseconds) > 0) {
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// The child's exit status, or -1 if it did not end within five seconds.
int status_of(pid_t child) {
  // 500 rounds of 10 ms make the five seconds. The result is the raw wait status, to be taken
  // apart with WIFEXITED and the like; -1 counts as neither exited nor signaled, so a child that
  // hung fails either assertion.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  // Reaps the killed child, so that no zombie is left for later cases.
  waitpid(child, nullptr, 0);
  return -1;
}

TEST(ConsoleTest, AnInstalledConsoleTakesEveryRequestUntilRemoved) {
  port::Console* terminal = &port::console();
  {
    testing_support::ScopedRecordingConsole fake;
    port::clear_screen();
    port::wait_key();
    port::wait_key();
    EXPECT_EQ(fake->screen_clears, 1);
    EXPECT_EQ(fake->keys_awaited, 2);
    EXPECT_EQ(&port::console(), &*fake);
  }
  // The same address as before shows that the end of the scope brought the former console back.
  EXPECT_EQ(&port::console(), terminal);
}

TEST(ConsoleTest, WithoutATerminalNothingIsClearedOrAwaited) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal from here on
    dup2(output[1], STDOUT_FILENO);
    port::clear_screen();
    port::wait_key();
    // _exit() does not flush stdio, so text wrongly printed would stay in the buffer and the pipe
    // would look empty without this.
    std::fflush(stdout);
    _exit(0);
  }
  close(output[1]);
  const int status = status_of(child);
  EXPECT_EQ(drain(output[0], 100), "");
  close(output[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConsoleTest, TheTerminalIsClearedAndReadRawWhileStandardOutputStaysClean) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);  // the report goes elsewhere, as to a printer
    port::clear_screen();
    port::wait_key();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const bool restored = (after.c_lflag & ICANON) != 0 && (after.c_lflag & ECHO) != 0;
    // 3 tells a mode left raw from a child that ended well.
    _exit(restored ? 0 : 3);
  }
  close(output[1]);
  // The key goes in only once the child reads without echo.
  termios mode{};
  // Asked through the master side, tcgetattr gives the mode of the child's terminal. A key written
  // before the mode changes would be echoed and fail the check below.
  for (int i = 0; i < 500; ++i) {
    if (tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
  ASSERT_EQ(write(terminal, "x", 1), 1);
  const int status = status_of(child);
  // The output still buffered must be read before the master side is closed.
  const std::string on_terminal = drain(terminal, 100);
  close(terminal);
  EXPECT_NE(on_terminal.find("\033[2J"), std::string::npos) << on_terminal;
  EXPECT_EQ(on_terminal.find('x'), std::string::npos) << "the key was echoed";
  EXPECT_EQ(drain(output[0], 100), "");
  close(output[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "terminal mode not restored";
}

void note_end() {
  // Appending keeps a line for each call, so both the order and a repeated call show in the file.
  if (std::FILE* f = std::fopen("ends.txt", "a")) {
    std::fputs("end\n", f);
    std::fclose(f);
  }
}

void note_first() {
  if (std::FILE* f = std::fopen("ends.txt", "a")) {
    std::fputs("first\n", f);
    std::fclose(f);
  }
}

TEST(ConsoleTest, EndActionsRunOnceAtEveryExitLastRegisteredFirst) {
  for (const int code : {0, 1, 10}) {
    SCOPED_TRACE(code);
    testing_support::TempDir dir;
    const pid_t child = fork();
    if (child == 0) {
      // note_end is registered twice, yet one "end" line is expected: a second registration
      // succeeds without a second run.
      const bool registered = port::at_program_end(note_first) && port::at_program_end(note_end) &&
                              port::at_program_end(note_end);
      // std::exit, unlike _exit, runs the end actions. 99 is none of the tested codes, so a
      // refused registration shows as a wrong status.
      std::exit(registered ? code : 99);
    }
    const int status = status_of(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), code);
    EXPECT_EQ(dir.read_file("ends.txt"), "end\nfirst\n");
  }
}

TEST(ConsoleTest, InterruptKeyEndsTheProgramOnceCheckingIsOn) {
  const pid_t child = fork();
  if (child == 0) {
    const bool before = port::ctrl_break_checking();
    port::ctrl_break_on();
    if (before || !port::ctrl_break_checking()) _exit(3);
    raise(SIGINT);
    // Reached only if the signal did not end the process; the exit then fails the WIFSIGNALED
    // assertion.
    _exit(0);
  }
  const int status = status_of(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
