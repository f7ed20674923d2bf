// Test files: whole reads, work files, sample user files from mkuserlog.
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "tests/support/program_run.h"

// Reads whole files, lists work files and makes sample user files by running mkuserlog as a child
// process, which is handed this process's environment.
extern char** environ;

namespace testing_support {

std::string read_file(const std::filesystem::path& path) {
  // Opened at the end, so that tellg() gives the size to allocate.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only the bytes that were really read, should that be fewer than the size.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<std::string> work_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string extension = it->path().extension().string();
    // The match is by exact case, so a name ending in .dbf is left out.
    if (extension == ".DBF" || extension == ".NDX") names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_user_file(const std::filesystem::path& path, int users) {
  const std::string program = mkuserlog_program();
  std::vector<std::string> words = {program, "--users", std::to_string(users), "--seed", "9",
                                    "--dup-percent", "20", "-o", path.string()};
  std::vector<char*> argv;
  // The pointers lead into `words`, which must stay unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int wait_status = 0;
  // A failed ASSERT returns from this function only; the caller runs on unless it checks for the
  // failure.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "mkuserlog failed";
}

}  // namespace testing_support
