// Faults met by a whole run of the program: a disk that fills up, a folder
// that cannot be written, an error log that cannot be opened, a user file
// that cannot be read, and the stop signals. Every run also checks that the
// user file is unchanged (program_run.cc).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Faults;
using testing_support::make_user_file;
using testing_support::Outcome;
using testing_support::permission_faults_possible;
using testing_support::run_program;
using testing_support::RunningProgram;
using testing_support::twofold_arguments;
using testing_support::twofold_program;
using testing_support::work_files;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct FullDiskCase {
  const char* name;
  char item;
  rlim_t limit;        // bytes any file of the run may reach
  int status;          // exit status of the run
  const char* shows;   // what the run says
};

// 50,000 users: the keys outgrow the data file's write buffer, so the disk
// fills in the middle of the load; with a few bytes even creation fails.
const FullDiskCase kFullDisks[] = {
    {"PasswordLoad", 'p', 256 * 1024, 1, "\nError in DBPUT of KEYS.DBF user number "},
    {"PhoneLoad", 'n', 256 * 1024, 1, "Error in DBPUT of KEYS.DBF user number"},
    {"PasswordCreation", 'p', 40, 10, "DATABASE ERROR OCCURED"},
    {"AddressCreation", 'a', 40, 10, "DATABASE ERROR OCCURED"},
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, EndsWithItsMessageAndStatus) {
  const FullDiskCase& c = GetParam();
  testing_support::TempDir dir;
  make_user_file(dir.path() / "userlog.bbs", 50000);
  Faults faults;
  faults.file_size_limit = c.limit;
  const Outcome run = run_program(twofold_program(), twofold_arguments(c.item), dir.path(), faults);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_TRUE(holds(run.out, "Engine error 140")) << "the engine reports the failed write:\n" << run.out;
  EXPECT_TRUE(holds(run.out, c.shows)) << run.out;
  EXPECT_FALSE(holds(run.out, "users had duplications")) << run.out;
  if (c.item == 'p') {
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{}) << "password work files remain";
    if (c.status == 1) {
      EXPECT_TRUE(holds(run.out, " item ********\n")) << "the password is masked:\n" << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, testing::ValuesIn(kFullDisks),
                         [](const auto& info) { return std::string(info.param.name); });

// The disk fills only when the work files are written out at the end of the
// run: the report is complete, but the run does not end as a success.
TEST(FullDiskAtClose, CompletesTheReportAndEndsWithStatus1) {
  testing_support::TempDir dir;
  make_user_file(dir.path() / "userlog.bbs", 1000);
  Faults faults;
  faults.file_size_limit = 20 * 1024;
  const Outcome run = run_program(twofold_program(), twofold_arguments('n'), dir.path(), faults);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_TRUE(holds(run.out, "Engine error 140")) << run.out;
  EXPECT_TRUE(holds(run.out, "1000 users were scanned\n")) << run.out;
  EXPECT_TRUE(holds(run.out, " users had duplications\n")) << run.out;
  EXPECT_EQ(run.status, 1) << run.out;
}

// The folder refuses every new file: creation fails, the pool cannot open the
// data file, the error report cannot open its log and returns, the store
// fails and the run ends with status 1.
TEST(UnwritableFolder, ReportsEveryFailureAndEnds) {
  if (!permission_faults_possible()) GTEST_SKIP() << "file permissions cannot be enforced here";
  for (const char item : {'n', 'p'}) {
    testing_support::TempDir dir;
    make_user_file(dir.path() / "userlog.bbs", 50);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    Faults faults;
    faults.without_file_powers = true;
    const Outcome run = run_program(twofold_program(), twofold_arguments(item), dir.path(), faults);
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(holds(run.out, "Engine error 110 in d4create, file KEYS.DBF")) << run.out;
    EXPECT_TRUE(holds(run.out, "Error opening database log file dberror.log\n")) << run.out;
    EXPECT_TRUE(holds(run.out, "Error in DBPUT of KEYS.DBF user number 0 item ")) << run.out;
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
  }
}

// dberror.log cannot be opened (a folder has its name) when a database
// failure is reported: the message, then back to the caller.
TEST(UnopenableErrorLog, ReportsAndReturns) {
  testing_support::TempDir dir;
  make_user_file(dir.path() / "userlog.bbs", 50);
  fs::create_directory(dir.path() / "dberror.log");
  fs::create_directory(dir.path() / "KEYS.DBF");  // the data file cannot be made or opened
  const Outcome run = run_program(twofold_program(), {"n", "216"}, dir.path());
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(holds(run.out, "DATABASE ERROR OCCURED!!!!!!\n### DBOPEN - Error opening database file -1\n"))
      << run.out;
  EXPECT_TRUE(holds(run.out, "Error opening database log file dberror.log\nDBPUT - error in DBOPEN\n"))
      << run.out;
  EXPECT_TRUE(fs::is_empty(dir.path() / "dberror.log"));
}

struct UnreadableCase {
  const char* name;
  void (*make)(const fs::path& user_file);
  bool needs_permission_faults;
};

const UnreadableCase kUnreadable[] = {
    {"NoPermission",
     [](const fs::path& user_file) {
       make_user_file(user_file, 10);
       fs::permissions(user_file, fs::perms::none);
     },
     true},
    {"Folder", [](const fs::path& user_file) { fs::create_directory(user_file); }, false},
    {"Missing", [](const fs::path&) {}, false},
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableUserFile : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableUserFile, NamesItAndTouchesNoWorkFile) {
  if (GetParam().needs_permission_faults && !permission_faults_possible()) {
    GTEST_SKIP() << "file permissions cannot be enforced here";
  }
  testing_support::TempDir dir;
  GetParam().make(dir.path() / "userlog.bbs");
  Faults faults;
  faults.without_file_powers = true;
  const Outcome run = run_program(twofold_program(), {"a"}, dir.path(), faults);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error opening userlog.bbs\n");
  EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableUserFile, testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop signal while a password run works: the run ends by that signal and
// leaves no work file behind.
class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, LeavesNoWorkFile) {
  const int signal_number = GetParam();
  testing_support::TempDir dir;
  make_user_file(dir.path() / "userlog.bbs", 60000);
  const fs::path data_file = dir.path() / "KEYS.DBF";
  bool sent = false;
  const Outcome run = run_program(twofold_program(), {"p"}, dir.path(), {}, [&](RunningProgram& program) {
    if (!fs::exists(data_file)) return true;
    sent = kill(program.pid, signal_number) == 0;
    return false;
  });
  ASSERT_TRUE(sent) << "the run ended before its work file was made:\n" << run.out;
  EXPECT_EQ(run.signal, signal_number) << "exit status " << run.status << "\n" << run.out;
  EXPECT_FALSE(holds(run.out, "users had duplications")) << run.out;
  EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, StopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
