/*
 * Spawns a program with its output going to a file, polls until it ends, and turns its wait status
 * into an Outcome. The report is read back only after the child has been collected, so it holds
 * all that the child itself wrote. A failed spawn returns the default Outcome, without waiting or
 * reading.
 */
#include "tests/app/run_twofold.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace app_testing {
namespace {

// Waits for `pid`, killing it when it outlives the limit.
int wait_for(int pid, const std::function<bool(int)>& while_running) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool watching = static_cast<bool>(while_running);
  int wait_status = 0;
  for (;;) {
    const int done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) return wait_status;
    if (done < 0) return -1;
    // The loop goes on after the kill, so that waitpid still collects the child; its status then
    // shows SIGKILL.
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    // Once the callback returns false it is not called again, and the polling slows from 1 ms to 5
    // ms.
    if (watching) watching = while_running(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(watching ? 1 : 5));
  }
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was really read, should the file have shrunk since its size was taken.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, const std::filesystem::path& report,
                    const std::function<bool(int pid)>& while_running) {
  std::vector<std::string> words = {"twofold"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `words`, so they are taken after its last insert and it must stay
  // unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order added: the report is opened before the folder changes, so a
  // relative report path counts from the caller's folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  Outcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return outcome;

  const int wait_status = wait_for(pid, while_running);
  // An exit with 2 gives exited, status 2, signal 0; a kill by SIGKILL gives not exited, status
  // -1, signal 9.
  outcome.exited = wait_status >= 0 && WIFEXITED(wait_status);
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -1;
  outcome.signal = wait_status >= 0 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  outcome.out = read_file(report);
  return outcome;
}

}  // namespace app_testing
