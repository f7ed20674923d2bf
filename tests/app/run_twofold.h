// Runs the built twofold program the way an operator would, in a folder of
// its own, without a terminal, and collects what it printed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace app_testing {

struct Outcome {
  bool exited = false;  // ended by exit() or a return from main
  int status = -1;      // its exit status
  int signal = 0;       // the signal that ended it, else 0
  std::string out;      // all of standard output
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Starts `program` with `args` in `folder`, standard input empty and standard
// output to `report`, in a session of its own (so it has no terminal to wait
// on). `while_running`, when given, is called repeatedly with the process id
// until it returns false or the program ends. Gives up after 120 s.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, const std::filesystem::path& report,
                    const std::function<bool(int pid)>& while_running = nullptr);

}  // namespace app_testing
