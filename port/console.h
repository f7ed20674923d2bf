// The console and process layer: everything the system asks of the terminal
// and of the process's end. Tests swap the console for a recording fake.
#pragma once

namespace port {

// What the system needs of the operator's console.
class Console {
 public:
  virtual ~Console() = default;
  // Clears the text screen of the controlling terminal (never standard output).
  virtual void clear_screen() = 0;
  // Waits for one key press, read without echo.
  virtual void wait_key() = 0;
};

// The console in use: the controlling terminal unless a test installed another.
Console& console();

// Installs `replacement` as the console; null restores the terminal console.
// The caller keeps ownership.
void set_console(Console* replacement);

// console().clear_screen() and console().wait_key(), each after writing out
// standard output, so that what asks for the key is out before the wait.
void clear_screen();
void wait_key();

// Switches Ctrl-Break checking on for every system call. On this system the
// interrupt key always ends the program; this records that it was asked for.
void ctrl_break_on();
bool ctrl_break_checking();

// Registers an action to run once at the end of the program, at every exit()
// and return from main, whatever the exit code. Returns false when the action
// could not be registered.
using ExitAction = void (*)();
bool at_program_end(ExitAction action);

// Ends the program with exit code `code` through exit(), which runs the
// registered actions. Called from inside one of them, where exit() must not
// be called again, it returns at once, and the program ends with `code` when
// the actions are done (standard output written out, then _exit: what the C
// library would still do at exit is left undone).
void end_program(int code);

}  // namespace port
