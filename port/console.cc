// The terminal console (clearing the screen, one key without echo) and the
// actions at the program's end; see console.h.
#include "port/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "port/output.h"

namespace port {
namespace {

// The controlling terminal, opened for each use so that a program without
// one (a pipe, a test, a cron job) simply skips clearing and waiting.
class TerminalConsole : public Console {
 public:
  void clear_screen() override {
    const int tty = open_terminal();
    if (tty < 0) return;
    static constexpr char kClear[] = "\033[H\033[2J";
    [[maybe_unused]] const ssize_t written = write(tty, kClear, sizeof kClear - 1);
    close(tty);
  }

  void wait_key() override {
    const int tty = open_terminal();
    if (tty < 0) return;
    termios saved{};
    if (tcgetattr(tty, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(tty, TCSANOW, &raw) == 0) {
        char key = 0;
        [[maybe_unused]] const ssize_t got = read(tty, &key, 1);
        tcsetattr(tty, TCSANOW, &saved);
      }
    }
    close(tty);
  }

 private:
  static int open_terminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }
};

TerminalConsole terminal_console;
Console* current_console = &terminal_console;
bool break_checking = false;

}  // namespace

Console& console() { return *current_console; }

void set_console(Console* replacement) {
  current_console = replacement != nullptr ? replacement : &terminal_console;
}

// What asks for the key, or what the cleared screen follows, is out first.
void clear_screen() {
  flush_output();
  console().clear_screen();
}

void wait_key() {
  flush_output();
  console().wait_key();
}

// The interrupt key always reaches the program here, by SIGINT's default
// action or through the stop signals the driver catches (process.h): there
// is nothing more to switch on.
void ctrl_break_on() { break_checking = true; }
bool ctrl_break_checking() { return break_checking; }

namespace {

// The registered actions, run last registered first by one handler that the
// C library calls at exit. A plain array: nothing here is destroyed before
// the handler runs.
std::array<ExitAction, 32> exit_actions{};
std::size_t exit_action_count = 0;
bool handler_registered = false;
bool running_exit_actions = false;
int exit_code_asked = -1;  // by end_program() during the actions

void run_exit_actions() {
  running_exit_actions = true;
  while (exit_action_count > 0) {
    const ExitAction action = exit_actions[--exit_action_count];
    action();
  }
  running_exit_actions = false;
  if (exit_code_asked >= 0) {
    flush_output();
    std::fflush(nullptr);
    _exit(exit_code_asked);
  }
}

}  // namespace

// An action registered twice still runs once.
bool at_program_end(ExitAction action) {
  if (action == nullptr) return false;
  for (std::size_t i = 0; i < exit_action_count; ++i) {
    if (exit_actions[i] == action) return true;
  }
  if (exit_action_count == exit_actions.size()) return false;
  if (!handler_registered) {
    if (std::atexit(run_exit_actions) != 0) return false;
    handler_registered = true;
  }
  exit_actions[exit_action_count++] = action;
  return true;
}

void end_program(int code) {
  if (running_exit_actions) {
    exit_code_asked = code;
    return;
  }
  std::exit(code);
}

}  // namespace port
