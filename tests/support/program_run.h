// Runs a built program the way an operator would, for the end-to-end and the
// fault tests: in a folder of its own and a session of its own, with each of
// its standard streams where the test wants it (a pipe that is read, a file,
// /dev/full, a pseudo-terminal, a pipe that closes early), and with the
// faults a test asks for set up in the child before the program starts.
// Every run checks that the folder's user file is exactly as it was.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Where a standard stream of the program goes.
enum class Stream {
  kPipe,      // a pipe the runner reads; for standard output, never subject to a file size limit
  kFile,      // standard output only: ProgramRun::out_file, read back at the end
  kFull,      // /dev/full: every write fails with ENOSPC
  kNull,      // /dev/null
  kTerminal,  // the pseudo-terminal that is also the program's controlling terminal
  kAsOutput,  // standard error only: the same file as standard output (2>&1)
};

struct Faults {
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, SIGXFSZ ignored when set
  bool without_file_powers = false;        // no root override of file permissions
  std::vector<int> ignored_signals;        // started with these ignored (SIGPIPE by some
                                           // parents, SIGHUP by nohup)
};

// The program while it runs, for a test's watcher.
class RunningProgram {
 public:
  int pid = 0;
  int terminal = -1;  // the pseudo-terminal's master side, -1 without one
  std::string terminal_text;  // what the program wrote to its terminal so far

  // Whether the program reads its terminal without echo, as a key wait does.
  bool waits_for_key() const;
  // Types `keys` on the terminal.
  void type(std::string_view keys) const;
};

// Called now and then while the program runs, until it returns false.
using Watcher = std::function<bool(RunningProgram&)>;

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path folder;
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  std::filesystem::path out_file;     // for Stream::kFile
  std::size_t close_out_after = 0;    // with Stream::kPipe and above 0: the pipe's reader
                                      // goes away once it has this many bytes
  Faults faults;
  Watcher watcher;
};

struct Outcome {
  bool exited = false;   // ended by exit() or a return from main
  int status = -1;       // its exit status
  int signal = 0;        // the signal that ended it, else 0
  std::string out;       // standard output (a pipe's or the file's content)
  std::string err;       // standard error, when it went to a pipe
  std::string terminal;  // all the program wrote to its terminal
};

// Runs the program as `run` says; kills it and fails the test after 120 s.
Outcome run_program(const ProgramRun& run);

// The same with standard output and standard error to pipes.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, const Faults& faults = {},
                    const Watcher& watcher = nullptr);

// The arguments of a plain run for `item`: phone numbers with the area code
// 216, the other items alone.
std::vector<std::string> twofold_arguments(char item);

// True when a child without file powers is refused a write into a folder
// without write permission (false: such faults cannot be made here).
bool permission_faults_possible();

// The paths of the programs under test, set by CMake.
std::string twofold_program();
std::string mkuserlog_program();

}  // namespace testing_support
