// The ends of a run that the report's reader or the operator brings about: a
// report that cannot be written, a pipe closed behind it, stop signals in
// every mode. Each ends with a status that does not lie and leaves the work
// files closed properly, or none of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::ProgramRun;
using testing_support::RunningProgram;
using testing_support::Stream;
using testing_support::work_files;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void remove_work_files(const fs::path& folder) {
  for (const std::string& name : work_files(folder)) fs::remove(folder / name);
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// A data file that every reader reads alike: the record count of its header
// is the number of records the file holds. Returns that count.
std::uint32_t expect_closed_properly(const fs::path& data_file) {
  const std::string bytes = testing_support::read_file(data_file);
  EXPECT_GE(bytes.size(), 32u) << data_file;
  if (bytes.size() < 32) return 0;
  const std::uint32_t count = little_endian(bytes, 4, 4);
  const std::uint32_t header = little_endian(bytes, 8, 2);
  const std::uint32_t record = little_endian(bytes, 10, 2);
  const std::uint64_t records_end = header + std::uint64_t{count} * record;
  EXPECT_TRUE(bytes.size() == records_end || (bytes.size() == records_end + 1 && bytes.back() == '\x1a'))
      << data_file << ": " << count << " records in the header, " << bytes.size() << " bytes";
  return count;
}

// What a stopped run may leave of its work files: all closed properly, or
// none (password mode: always none).
void expect_work_files_sound(const fs::path& folder, char item) {
  const std::vector<std::string> left = work_files(folder);
  if (item == 'p' || left.empty()) {
    EXPECT_EQ(left, std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(left.size(), 2u);
  expect_closed_properly(folder / (item == 'n' ? "KEYS.DBF" : "KEYL.DBF"));
}

ProgramRun twofold(const fs::path& folder, char item) {
  ProgramRun run;
  run.program = testing_support::twofold_program();
  run.args = testing_support::twofold_arguments(item);
  run.folder = folder;
  return run;
}

// A report into /dev/full: 300 users fail only at the last write, 30,000
// fill the output buffer in the middle of the scan.
TEST(UnwritableReport, EndsWithStatus1AndSaysWhy) {
  for (const int users : {300, 30000}) {
    for (const char item : {'n', 'p'}) {
      SCOPED_TRACE(std::to_string(users) + " users, item " + item);
      testing_support::TempDir dir;
      testing_support::make_user_file(dir.path() / "userlog.bbs", users);
      ProgramRun run = twofold(dir.path(), item);
      run.out = Stream::kFull;
      const Outcome outcome = testing_support::run_program(run);
      ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, "twofold: cannot write the report: No space left on device\n");
      expect_work_files_sound(dir.path(), item);
      if (item == 'n') {
        EXPECT_EQ(work_files(dir.path()).size(), 2u);
      }
    }
  }
}

// `twofold ... | head`: the reader goes away after its first bytes, whether
// the run hears of it by SIGPIPE or, with SIGPIPE ignored, by EPIPE. A stop,
// not a failure: the run ends by SIGPIPE and says nothing more.
TEST(ClosedPipe, EndsAsAStoppedRun) {
  testing_support::TempDir dir;
  testing_support::make_user_file(dir.path() / "userlog.bbs", 30000);
  for (const bool ignored : {false, true}) {
    for (const char item : {'n', 'p', 'a'}) {
      SCOPED_TRACE(std::string(ignored ? "SIGPIPE ignored, " : "") + "item " + item);
      remove_work_files(dir.path());
      ProgramRun run = twofold(dir.path(), item);
      run.close_out_after = 1;
      if (ignored) run.faults.ignored_signals = {SIGPIPE};
      const Outcome outcome = testing_support::run_program(run);
      EXPECT_FALSE(outcome.exited) << "exit status " << outcome.status << "\n" << outcome.err;
      EXPECT_EQ(outcome.signal, SIGPIPE);
      EXPECT_EQ(outcome.err, "");
      expect_work_files_sound(dir.path(), item);
      if (item != 'p') {
        EXPECT_EQ(work_files(dir.path()).size(), 2u) << "the run had its files closed";
      }
    }
  }
}

// A stop signal in the middle of a phone run's load: the run closes its
// files and ends by the signal.
TEST(StopSignalOtherModes, LeavesTheFilesClosedProperly) {
  testing_support::TempDir dir;
  testing_support::make_user_file(dir.path() / "userlog.bbs", 60000);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    remove_work_files(dir.path());
    bool sent = false;
    ProgramRun run = twofold(dir.path(), 'n');
    run.watcher = [&](RunningProgram& program) {
      struct stat data {};
      if (stat((dir.path() / "KEYS.DBF").c_str(), &data) != 0 || data.st_size < 20000) return true;
      sent = kill(program.pid, signal_number) == 0;
      return false;
    };
    const Outcome outcome = testing_support::run_program(run);
    ASSERT_TRUE(sent) << "the load ended before it could be stopped";
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, signal_number);
    EXPECT_FALSE(holds(outcome.out, "users had duplications"));
    ASSERT_EQ(work_files(dir.path()).size(), 2u);
    EXPECT_GT(expect_closed_properly(dir.path() / "KEYS.DBF"), 0u);
  }
}

// A second signal stops the run at once, wherever it is: here in the key
// wait after the disk filled in the middle of the load, with the work files
// open. It cannot close them properly, so it leaves none, in every mode.
TEST(StopSignalOtherModes, SecondSignalLeavesNoHalfWrittenFile) {
  testing_support::TempDir dir;
  testing_support::make_user_file(dir.path() / "userlog.bbs", 50000);
  for (const char item : {'n', 'a', 'p'}) {
    SCOPED_TRACE(item);
    remove_work_files(dir.path());
    ProgramRun run = twofold(dir.path(), item);
    run.err = Stream::kTerminal;
    run.faults.file_size_limit = 256 * 1024;
    bool sent = false;
    run.watcher = [&](RunningProgram& program) {
      if (!program.waits_for_key()) return true;
      kill(program.pid, SIGTERM);
      // The first is noted by then, so the second comes on its own.
      usleep(50000);
      sent = kill(program.pid, SIGTERM) == 0;
      return false;
    };
    const Outcome outcome = testing_support::run_program(run);
    ASSERT_TRUE(sent) << "no key wait came:\n" << outcome.terminal;
    EXPECT_EQ(outcome.signal, SIGTERM) << "exit status " << outcome.status;
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
  }
}

// A run started with SIGHUP ignored (nohup) keeps it ignored: the hangup
// does not stop it.
TEST(StopSignalOtherModes, IgnoredFromTheStartStaysIgnored) {
  testing_support::TempDir dir;
  testing_support::make_user_file(dir.path() / "userlog.bbs", 60000);
  ProgramRun run = twofold(dir.path(), 'n');
  run.faults.ignored_signals = {SIGHUP};
  bool sent = false;
  run.watcher = [&](RunningProgram& program) {
    if (!fs::exists(dir.path() / "KEYS.DBF")) return true;
    sent = kill(program.pid, SIGHUP) == 0;
    return false;
  };
  const Outcome outcome = testing_support::run_program(run);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(holds(outcome.out, "60000 users were scanned\n"));
}

}  // namespace
