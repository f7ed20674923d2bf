// The one runner of built programs for the tests; see program_run.h.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>

#include "tests/support/test_files.h"

namespace testing_support {
namespace fs = std::filesystem;
namespace {

// Counted from the start of collect(), which kills a child still running after it.
constexpr auto kLongestRun = std::chrono::seconds(120);

// In the child: root keeps every power but the two that override file
// permissions, so that a folder without write permission refuses it too.
void drop_file_powers() {
  if (geteuid() != 0) return;
  // Only the bounding set shrinks here. The child itself keeps both powers until execv, which
  // works out a root program's powers from that set.
  for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0) _exit(126);
  }
}

// The parent's ends of the child's streams, and the child's.
struct Ends {
  // -1 stands for an end that is not in use or already closed; poll() passes over negative
  // descriptors, so read_streams needs no list of the open ones.
  int out_read = -1;
  int out_write = -1;
  int err_read = -1;
  int err_write = -1;
  int terminal = -1;        // master
  int terminal_child = -1;  // slave
};

int open_or_die(const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  if (fd < 0) _exit(126);
  return fd;
}

// The file descriptor that a stream of the child becomes.
int child_stream(Stream stream, int pipe_end, const Ends& ends, const ProgramRun& run) {
  switch (stream) {
    case Stream::kPipe: return pipe_end;
    // Opened before start_child changes folder, so a relative out_file is taken from the test's
    // own working directory, where run_program reads it back.
    case Stream::kFile: return open_or_die(run.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    case Stream::kFull: return open_or_die("/dev/full", O_WRONLY);
    case Stream::kNull: return open_or_die("/dev/null", O_WRONLY);
    case Stream::kTerminal: return ends.terminal_child;
    // Right for standard error only because start_child sets up standard output first; the error
    // stream then becomes a copy of it.
    case Stream::kAsOutput: return STDOUT_FILENO;
  }
  return -1;
}

// Signals as a shell would leave them to a program it starts: default
// actions and nothing blocked, but for those the test has ignored.
void reset_signals(const Faults& faults) {
  // Ignored signals and the signal mask both outlive execv, so what the test process inherited or
  // set would otherwise reach the program.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) std::signal(signal_number, SIG_DFL);
  for (const int signal_number : faults.ignored_signals) std::signal(signal_number, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void set_faults(const Faults& faults) {
  if (faults.file_size_limit != RLIM_INFINITY) {
    // A write past the limit raises SIGXFSZ, which by default kills the program. Ignored, and
    // staying so through execv, it lets the write fail with EFBIG instead, and the program has to
    // deal with the error.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{faults.file_size_limit, faults.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (faults.without_file_powers) drop_file_powers();
}

[[noreturn]] void start_child(const ProgramRun& run, const Ends& ends) {
  // Must come first: only a session leader without a controlling terminal can take one with
  // TIOCSCTTY. Without a terminal of its own the child has none at all, not even the one the tests
  // were started from.
  setsid();
  if (ends.terminal_child >= 0 && ioctl(ends.terminal_child, TIOCSCTTY, 0) != 0) _exit(126);
  reset_signals(run.faults);
  const int in = ends.terminal_child >= 0 ? ends.terminal_child : open_or_die("/dev/null", O_RDONLY);
  // The copies made by dup2 do not carry the close-on-exec flag, so streams 0 to 2 stay open in
  // the program while the pipe and terminal ends close at execv.
  if (dup2(in, STDIN_FILENO) < 0) _exit(126);
  if (dup2(child_stream(run.out, ends.out_write, ends, run), STDOUT_FILENO) < 0) _exit(126);
  if (dup2(child_stream(run.err, ends.err_write, ends, run), STDERR_FILENO) < 0) _exit(126);
  // After this a relative program path with a folder in it is looked up from run.folder.
  if (chdir(run.folder.c_str()) != 0) _exit(126);
  set_faults(run.faults);
  std::vector<std::string> words = {fs::path(run.program).filename().string()};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, which must not grow or change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(run.program.c_str(), argv.data());
  // As in a shell, 127 means that the program could not be started; 126 above stands for a failed
  // preparation.
  _exit(127);
}

bool make_ends(const ProgramRun& run, Ends& ends) {
  int pipe_ends[2];
  if (run.out == Stream::kPipe) {
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    ends.out_read = pipe_ends[0];
    ends.out_write = pipe_ends[1];
  }
  if (run.err == Stream::kPipe) {
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    ends.err_read = pipe_ends[0];
    ends.err_write = pipe_ends[1];
  }
  // One terminal serves both streams when both ask for it, and the child's standard input as well.
  if (run.out == Stream::kTerminal || run.err == Stream::kTerminal) {
    if (openpty(&ends.terminal, &ends.terminal_child, nullptr, nullptr, nullptr) != 0) return false;
    // openpty has no close-on-exec option, so the flag is set afterwards.
    fcntl(ends.terminal, F_SETFD, FD_CLOEXEC);
    fcntl(ends.terminal_child, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  // Marks the end as closed, so that a second call does nothing.
  fd = -1;
}

// Reads what `fd` has into `text`; false at its end.
bool read_some(int fd, std::string& text) {
  std::array<char, 65536> chunk{};
  const ssize_t got = read(fd, chunk.data(), chunk.size());
  if (got > 0) text.append(chunk.data(), static_cast<std::size_t>(got));
  // An interrupted read is no end and is tried again in the next round. Any other error is one: a
  // terminal's master side gives EIO once the child's side is closed.
  return got > 0 || (got < 0 && errno == EINTR);
}

// One round of reading: waits up to `milliseconds` for any stream.
void read_streams(Ends& ends, Outcome& outcome, RunningProgram& running, std::size_t close_out_after,
                  int milliseconds) {
  std::array<pollfd, 3> ready{{{ends.out_read, POLLIN, 0}, {ends.err_read, POLLIN, 0}, {ends.terminal, POLLIN, 0}}};
  if (poll(ready.data(), ready.size(), milliseconds) <= 0) return;
  // Any event counts, not just POLLIN, since a hang-up without data must lead to the read that
  // finds the end.
  if (ready[0].revents != 0 && !read_some(ends.out_read, outcome.out)) close_fd(ends.out_read);
  // Closing the read end makes the child's next write meet a closed pipe. The limit is a
  // threshold, not a cut: with 10, a first read of 500 bytes keeps all 500 and then closes.
  if (close_out_after > 0 && outcome.out.size() >= close_out_after) close_fd(ends.out_read);
  if (ready[1].revents != 0 && !read_some(ends.err_read, outcome.err)) close_fd(ends.err_read);
  if (ready[2].revents != 0) {
    if (!read_some(ends.terminal, running.terminal_text)) close_fd(ends.terminal);
  }
}

// Collects the child's streams until it has ended and they are closed.
int collect(Ends& ends, Outcome& outcome, RunningProgram& running, const ProgramRun& run) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
  bool watching = static_cast<bool>(run.watcher);
  int wait_status = 0;
  bool ended = false;
  // The child's end alone does not stop the loop, as its last output may still lie in the pipes.
  while (!ended || ends.out_read >= 0 || ends.err_read >= 0 || ends.terminal >= 0) {
    // While the watcher is active the rounds are short, so that it soon sees a change in the
    // program's state.
    read_streams(ends, outcome, running, run.close_out_after, watching ? 1 : 10);
    if (!ended && waitpid(running.pid, &wait_status, WNOHANG) == running.pid) ended = true;
    // A watcher that returns false is not called again.
    if (!ended && watching) watching = run.watcher(running);
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end within its time and was killed";
      // The loop goes on after the kill, so that waitpid reaps the child and gives its status.
      kill(running.pid, SIGKILL);
    }
  }
  return wait_status;
}

// The user file in every spelling the program would take, with its content.
std::map<std::string, std::string> user_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // Compares without regard to case but keeps the real spelling as the key, so a new USERLOG.BBS
    // beside userlog.bbs makes the maps differ. A folder that cannot be listed gives an empty map.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code kind_error;
    if (name == "userlog.bbs" && fs::is_regular_file(it->path(), kind_error)) {
      files[it->path().filename().string()] = read_file(it->path());
    }
  }
  return files;
}

}  // namespace

bool RunningProgram::waits_for_key() const {
  termios mode{};
  // A terminal with neither line editing nor echo is taken as a program waiting for a single key.
  return terminal >= 0 && tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) == 0 &&
         (mode.c_lflag & ECHO) == 0;
}

void RunningProgram::type(std::string_view keys) const {
  if (terminal < 0) return;
  EXPECT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

Outcome run_program(const ProgramRun& run) {
  const auto files_before = user_files(run.folder);
  Outcome outcome;
  Ends ends;
  if (!make_ends(run, ends)) {
    ADD_FAILURE() << "no pipe or terminal";
    return outcome;
  }
  RunningProgram running;
  running.terminal = ends.terminal;
  running.pid = fork();
  // start_child does not return, so everything below runs in the parent alone.
  if (running.pid == 0) start_child(run, ends);
  // While the parent held these copies, the reads would never reach an end and collect() would not
  // finish.
  close_fd(ends.out_write);
  close_fd(ends.err_write);
  close_fd(ends.terminal_child);
  if (running.pid < 0) {
    ADD_FAILURE() << "no fork";
    return outcome;
  }
  const int wait_status = collect(ends, outcome, running, run);
  outcome.exited = WIFEXITED(wait_status);
  // An exit with 3 gives status 3 and signal 0; an end by SIGTERM gives status -1 and signal 15.
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -1;
  outcome.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  outcome.terminal = running.terminal_text;
  if (run.out == Stream::kFile) outcome.out = read_file(run.out_file);
  // Every run is checked for this, whatever its test is about.
  EXPECT_TRUE(user_files(run.folder) == files_before) << "the run changed the user file";
  return outcome;
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& folder, const Faults& faults, const Watcher& watcher) {
  ProgramRun run;
  run.program = program;
  run.args = args;
  run.folder = folder;
  run.faults = faults;
  run.watcher = watcher;
  return run_program(run);
}

std::vector<std::string> twofold_arguments(char item) {
  // Item n alone goes with a second word; 'a', say, gives just {"a"}.
  if (item == 'n') return {"n", "216"};
  return {std::string(1, item)};
}

bool permission_faults_possible() {
  // The probe runs once in a test process, and its answer is kept for later calls.
  static const bool possible = [] {
    std::string folder = (fs::temp_directory_path() / "twofold-probe-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return false;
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
    // Gives the folder its write permission back, so that it can be removed.
    chmod(folder.c_str(), 0700);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Only touch's own failure, 1, means that the folder refused the file. 0 means it was made,
    // and 126 or 127 that the probe did not run.
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1;
  }();
  return possible;
}

std::string twofold_program() { return TWOFOLD_PROGRAM; }
std::string mkuserlog_program() { return MKUSERLOG_PROGRAM; }

}  // namespace testing_support
