// Runs the built twofold program for the fault tests: in a folder of its own,
// in a session of its own (no terminal to wait on), standard output through a
// pipe (never subject to a file size limit), with the faults a test asks for
// set up in the child before the program starts. Every run checks that the
// user file is exactly as it was before.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fault_testing {

struct Faults {
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, SIGXFSZ ignored when set
  bool without_file_powers = false;        // no root override of file permissions
};

struct Outcome {
  bool exited = false;  // ended by exit() or a return from main
  int status = -1;      // its exit status
  int signal = 0;       // the signal that ended it, else 0
  std::string out;      // all of standard output
};

// Called now and then with the child's process id while it runs, until it
// returns false.
using Watcher = std::function<bool(int pid)>;

// Runs `program` with `args` in `folder` under `faults`; gives up after 120 s.
// Fails the test when the user file of `folder` changed.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, const Faults& faults = {},
                    const Watcher& watcher = nullptr);

// SHA-256 of a file's content in hex; "" when it cannot be read.
std::string file_hash(const std::filesystem::path& path);

// Writes a sample user file of `users` users with mkuserlog.
void make_user_file(const std::filesystem::path& path, int users);

// True when a child without file powers is refused a write into a folder
// without write permission (false: such faults cannot be made here).
bool permission_faults_possible();

// The paths of the programs under test, set by CMake.
std::string twofold_program();
std::string mkuserlog_program();

}  // namespace fault_testing
