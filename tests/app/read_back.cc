// Hands bytes to the Python reader through a file in a temporary folder.
#include "tests/app/read_back.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"

namespace app_testing {

ReadBack read_back(const std::string& mode, const std::string& bytes) {
  const testing_support::TempDir dir;
  dir.write_file("written", bytes);
  // The single quotes keep a path with blanks as one word for the shell that popen starts; `mode`
  // goes in bare and must be one plain word.
  const std::string command = "/usr/bin/python3 '" +
                              testing_support::source_path("tests/app/read_back.py").string() + "' " +
                              mode + " '" + (dir.path() / "written").string() + "'";
  ReadBack result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::string listing;
  char chunk[4096];
  // Read to the end before pclose, so that the script cannot stall on a full pipe.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) listing.append(chunk, got);
  const int status = pclose(pipe);
  // An end other than an exit gives -1, the same as a failed popen.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(listing);
  // Blank lines count: "a\n\nb" gives three entries, the second one empty.
  for (std::string line; std::getline(in, line);) result.lines.push_back(line);
  return result;
}

}  // namespace app_testing
