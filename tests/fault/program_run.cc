/*
 * Runs a program in a forked child and turns its end into an Outcome. The child sets up its
 * streams, folder and faults and then becomes the program, while the parent gathers its output
 * from a pipe, calls the watcher and reaps it. The user file is hashed before the fork and after
 * the reaping, so a change made by the run fails the test. The remaining helpers make that user
 * file with a second program and probe once whether permission faults can be produced here.
 */
#include "tests/fault/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fault_testing {
namespace {

constexpr auto kLongestRun = std::chrono::seconds(120);

// In the child: root keeps every power but the two that override file
// permissions, so that a folder without write permission refuses it too.
void drop_file_powers() {
  if (geteuid() != 0) return;
  for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // This drops the power from the bounding set, which leaves the running process as it is but
    // limits what root is given at the next exec.
    if (prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0) _exit(126);
  }
}

[[noreturn]] void start_child(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& folder, const Faults& faults, int out) {
  setsid();
  // An ignored signal stays ignored across exec, so without this reset the program could inherit
  // that from the test runner and outlive a stop signal.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal_number, SIG_DFL);
  const int in = open("/dev/null", O_RDONLY);
  // The copies made by dup2 stay open across exec, while the original pipe ends close there.
  // Standard error is left as inherited.
  if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
  if (chdir(folder.c_str()) != 0) _exit(126);
  if (faults.file_size_limit != RLIM_INFINITY) {
    // Ignoring SIGXFSZ also survives exec: a write past the limit then fails with EFBIG instead of
    // killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{faults.file_size_limit, faults.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (faults.without_file_powers) drop_file_powers();
  std::vector<std::string> words = {"twofold"};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into `words`, which must not change before execv.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails: 127 marks that, 126 a failed setup step. `_exit` skips the exit
  // handlers and buffered output copied from the test process.
  _exit(127);
}

// Collects the child's output until it has ended and closed the pipe.
int collect(int pid, int out, std::string& text, const Watcher& watcher) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
  bool watching = static_cast<bool>(watcher);
  bool open = true;
  int wait_status = 0;
  bool ended = false;
  // Both conditions are needed: an ended child may have left output in the pipe, and a closed pipe
  // does not mean the child has ended.
  while (open || !ended) {
    if (open) {
      pollfd ready{out, POLLIN, 0};
      // The short wait of 1 ms lets a watcher catch brief states. A hangup also wakes poll, and
      // the read then returns 0, which ends the reading.
      if (poll(&ready, 1, watching ? 1 : 10) > 0) {
        std::array<char, 65536> chunk{};
        const ssize_t got = read(out, chunk.data(), chunk.size());
        if (got > 0) text.append(chunk.data(), static_cast<std::size_t>(got));
        if (got <= 0) open = false;
      }
    } else {
      usleep(1000);
    }
    // Once reaped, the process id may be reused, so the wait, the watcher and the kill all stop at
    // `ended`.
    if (!ended && waitpid(pid, &wait_status, WNOHANG) == pid) ended = true;
    if (!ended && watching) watching = watcher(pid);
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end within its time and was killed";
      kill(pid, SIGKILL);
    }
  }
  return wait_status;
}

}  // namespace

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, const Faults& faults, const Watcher& watcher) {
  const std::filesystem::path user_file = folder / "userlog.bbs";
  // A missing user file or a folder in its place hashes to "" both times, so such runs pass the
  // comparison.
  const std::string hash_before = file_hash(user_file);
  int pipe_ends[2];
  Outcome outcome;
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return outcome;
  }
  const pid_t pid = fork();
  if (pid == 0) start_child(program, args, folder, faults, pipe_ends[1]);
  // While the parent held this write end, the pipe would never report its end and collect would
  // not return.
  close(pipe_ends[1]);
  if (pid < 0) {
    close(pipe_ends[0]);
    ADD_FAILURE() << "no fork";
    return outcome;
  }
  const int wait_status = collect(pid, pipe_ends[0], outcome.out, watcher);
  close(pipe_ends[0]);
  outcome.exited = WIFEXITED(wait_status);
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -1;
  outcome.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  EXPECT_EQ(file_hash(user_file), hash_before) << "the run changed the user file";
  return outcome;
}

std::string file_hash(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // High half first: the byte 0xa7 becomes "a7".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

void make_user_file(const std::filesystem::path& path, int users) {
  const std::string program = mkuserlog_program();
  std::vector<std::string> words = {program, "--users", std::to_string(users), "--seed", "9",
                                    "--dup-percent", "20", "-o", path.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int wait_status = 0;
  // posix_spawn returns the error number itself. A failed ASSERT leaves only this function, so the
  // calling test carries on.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "mkuserlog failed";
}

bool permission_faults_possible() {
  static const bool possible = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "twofold-probe-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return false;
    // Reading and entering stay allowed, so chdir succeeds and only making a file is refused.
    chmod(folder.c_str(), 0555);
    // The dropped powers take effect at the next program start, as for the
    // program under test: a shell tries to make a file there.
    const pid_t pid = fork();
    if (pid == 0) {
      drop_file_powers();
      if (chdir(folder.c_str()) != 0) _exit(126);
      execl("/bin/sh", "sh", "-c", "touch probe 2>/dev/null", static_cast<char*>(nullptr));
      _exit(127);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    chmod(folder.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Only status 1, a refused touch, counts; 0 means the file was made, and 126 or 127 that the
    // probe itself failed.
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1;
  }();
  return possible;
}

std::string twofold_program() { return TWOFOLD_PROGRAM; }
std::string mkuserlog_program() { return MKUSERLOG_PROGRAM; }

}  // namespace fault_testing
