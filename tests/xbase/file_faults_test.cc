// Failures of the file system, of memory and of the program's end: each is
// a numbered message and a negative result, and the files on disk stay whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "db/access/engine.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"
#include "tests/xbase/test_records.h"
#include "port/console.h"
#include "tests/support/watched_file_system.h"
#include "xbase/file_access.h"
#include "xbase/limits.h"

namespace {

using xbase_testing::field;
using xbase_testing::field_text;

// The real file system, but files whose name ends in `suffix` fail their
// writes or reads with `error` once `good_calls` of them have passed.
class FailingFileSystem : public testing_support::WatchedFileSystem {
 public:
  std::string suffix = "never";
  int error = ENOSPC;
  bool fail_reads = false;
  bool fail_create = false;
  bool out_of_memory = false;
  int temporary_error = 0;              // what making a temporary file answers
  bool out_of_memory_in_temporary = false;
  bool out_of_memory_in_writes = false;  // a failing write throws std::bad_alloc
  std::atomic<int> good_calls{0};  // the two halves of a run are written at once
  int temporaries_made = 0;
  int temporaries_asked = 0;  // calls to make one, refused or not

  int open(const std::string& path, std::unique_ptr<xbase::File>& file) override {
    if (out_of_memory) throw std::bad_alloc();
    return WatchedFileSystem::open(path, file);
  }
  int create(const std::string& path, xbase::CreateMode mode, std::unique_ptr<xbase::File>& file) override {
    if (fail_create && matches(path)) return error;
    return WatchedFileSystem::create(path, mode, file);
  }
  int create_temporary(const std::string& folder, std::unique_ptr<xbase::File>& file) override {
    ++temporaries_asked;
    if (temporary_error != 0) return temporary_error;
    if (out_of_memory_in_temporary) throw std::bad_alloc();
    return WatchedFileSystem::create_temporary(folder, file);
  }

 private:
  // Temporary files go by the names "(temporary 1)", "(temporary 2)" and so
  // on in the order they are made, for `suffix`: a build makes the one of
  // its runs first and the one of the records in key order after it.
  std::string temporary_name() override { return "(temporary " + std::to_string(++temporaries_made) + ")"; }
  int before_read(const std::string& path) override { return fail_reads && spent(path) ? error : 0; }
  int before_write(const std::string& path) override {
    if (fail_reads || !spent(path)) return 0;
    if (out_of_memory_in_writes) throw std::bad_alloc();
    return error;
  }

  bool spent(const std::string& path) { return matches(path) && good_calls.fetch_sub(1) <= 0; }
  bool matches(const std::string& path) const {
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
};

class FileFaultsTest : public ::testing::Test {
 protected:
  FileFaultsTest() : saved_limits_(xbase::limits()) { xbase::set_file_system(&files_); }
  ~FileFaultsTest() override {
    files_.suffix = "never";
    d4close_all();
    xbase::set_file_system(nullptr);
    xbase::limits() = saved_limits_;
  }

  void make_keys() {
    const FIELD fields[] = {field("THEKEY", 'C', 12), field("NUM", 'N', 7)};
    ASSERT_GE(d4create("KEYS", 2, fields, 0), 0);
    ASSERT_GE(i4index("KEYS1", "THEKEY", 0, 0), 0);
  }

  static void append(int count) { xbase_testing::append_keys(f4ref("THEKEY"), count, "K%05d", 37, 1000); }

  // Appends until the first run is full and goes aside, which makes the
  // first temporary file; the entries a run holds.
  long append_first_run() {
    long stored = 0;
    while (files_.temporaries_made == 0 && stored < 100000) {
      append(1);
      ++stored;
    }
    return stored - 1;
  }

  // Expects `result` -1 and one message numbered `error` naming `reason`.
  void expect_report(int result, const std::string& printed, int error, const char* reason) {
    EXPECT_EQ(result, -1);
    EXPECT_NE(printed.find("Engine error " + std::to_string(error) + " "), std::string::npos) << printed;
    EXPECT_NE(printed.find(reason), std::string::npos) << printed;
    EXPECT_EQ(console_->keys_awaited, 1);
  }

  template <typename Operation>
  std::pair<int, std::string> captured(Operation operation) {
    testing::internal::CaptureStdout();
    const int result = operation();
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout()};
  }

  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
  FailingFileSystem files_;
  xbase::Limits saved_limits_;
};

TEST_F(FileFaultsTest, ACreateTheSystemRefusesIsReported) {
  files_.suffix = ".DBF";
  files_.fail_create = true;
  files_.error = EACCES;
  const FIELD fields[] = {field("A", 'C', 4)};
  const auto [result, printed] = captured([&] { return d4create("KEYS", 1, fields, 0); });
  expect_report(result, printed, 110, "Permission denied");
}

// More entries than memory holds need a temporary file in the folder: when
// none can be made, the append that needed it is refused and stores
// nothing, and appends go on once one can be made.
TEST_F(FileFaultsTest, ATemporaryFileThatCannotBeMadeIsReportedAndStoresNothing) {
  xbase::limits().run_bytes = 16 * 1024;
  files_.temporary_error = EROFS;
  make_keys();
  const std::int32_t key = f4ref("THEKEY");
  int result = 0;
  std::string printed;
  long stored = 0;
  while (result == 0) {
    ASSERT_EQ(f4replace(key, ("K" + std::to_string(stored % 97)).c_str()), 0);
    std::tie(result, printed) = captured([] { return d4write(0); });
    if (result == 0) ++stored;
  }
  expect_report(result, printed, 150, "Read-only file system");
  EXPECT_EQ(d4reccount(), stored);
  files_.temporary_error = 0;
  append(1000);
  long walked = 0;
  for (int step = d4top(); step == 0; step = d4skip(1)) ++walked;
  EXPECT_EQ(walked, stored + 1000);
}

// The copy of the records in key order only saves reads: a build that
// cannot make its file, or write it, builds the tree all the same, and the
// walk reads the data file. The walk starts at the last entry: a walk from
// the first takes its records from the build, which then makes no copy.
TEST_F(FileFaultsTest, ACopyOfTheRecordsThatCannotBeWrittenLeavesTheTreeWhole) {
  for (const bool at_creation : {true, false}) {
    SCOPED_TRACE(at_creation ? "cannot be made" : "cannot be written");
    xbase::limits().run_bytes = 16 * 1024;
    files_.temporaries_made = 0;
    files_.temporaries_asked = 0;
    files_.suffix = at_creation ? "never" : "(temporary 2)";  // the copy's file
    make_keys();
    append(3000);  // runs put aside: the first temporary file is made
    if (at_creation) files_.temporary_error = ENOSPC;
    long walked = 0;
    std::string previous = "\xff";
    for (int result = d4bottom(); result == 0; result = d4skip(-1), ++walked) {
      EXPECT_GE(previous, f4str(f4ref("THEKEY")));
      previous = f4str(f4ref("THEKEY"));
    }
    EXPECT_EQ(walked, 3000);
    EXPECT_EQ(files_.temporaries_asked, 2);  // the runs, then the copy
    EXPECT_EQ(console_->keys_awaited, 0);
    files_.temporary_error = 0;
    files_.suffix = "never";
    ASSERT_EQ(d4close_all(), 0);
  }
}

// A full run is written by a worker thread while the appends go on, here
// each run's two halves at once; its failure is reported by the append that
// fills the next run, never earlier or later whatever the threads did, and
// that append stores nothing. The next append writes the run again; once
// that succeeds nothing is lost.
TEST_F(FileFaultsTest, ARunThatTheWorkerCannotWriteIsReportedWhenTheNextRunIsFull) {
  xbase::limits().run_bytes = 16 * 1024;
  xbase::limits().halved_sort_entries = 4;
  files_.suffix = "(temporary 1)";  // the runs
  make_keys();
  const long capacity = append_first_run();
  ASSERT_GT(capacity, 0);
  long stored = capacity + 1;
  const std::int32_t key = f4ref("THEKEY");
  int result = 0;
  std::string printed;
  while (result == 0 && stored < 100000) {
    ASSERT_EQ(f4replace(key, ("K" + std::to_string(stored % 97)).c_str()), 0);
    std::tie(result, printed) = captured([] { return d4write(0); });
    if (result == 0) ++stored;
  }
  expect_report(result, printed, 140, "No space left on device");
  EXPECT_NE(printed.find("in d4write"), std::string::npos) << printed;
  EXPECT_EQ(stored, 2 * capacity);
  EXPECT_EQ(d4reccount(), stored);

  std::tie(result, printed) = captured([] { return d4write(0); });
  EXPECT_EQ(result, -1);
  EXPECT_NE(printed.find("Engine error 140 in d4write"), std::string::npos) << printed;
  EXPECT_EQ(console_->keys_awaited, 2);
  EXPECT_EQ(d4reccount(), stored);

  files_.suffix = "never";
  append(1000);
  long walked = 0;
  std::string previous;
  for (int step = d4top(); step == 0; step = d4skip(1), ++walked) {
    EXPECT_LE(previous, f4str(key));
    previous = f4str(key);
  }
  EXPECT_EQ(walked, stored + 1000);
  EXPECT_EQ(console_->keys_awaited, 2);
}

// With no further full run, the first read or the close takes the worker's
// failure, as it takes the failure of any build: the entries gathered are
// gone, the records stay.
TEST_F(FileFaultsTest, ARunThatTheWorkerCannotWriteIsReportedByTheReadOrCloseThatNeedsIt) {
  for (const bool by_read : {true, false}) {
    SCOPED_TRACE(by_read ? "read" : "close");
    xbase::limits().run_bytes = 16 * 1024;
    files_.temporaries_made = 0;
    files_.suffix = "(temporary 1)";
    make_keys();
    const long capacity = append_first_run();
    append(5);
    EXPECT_EQ(console_->keys_awaited, 0);
    const auto [result, printed] = captured([&] { return by_read ? d4top() : d4close(); });
    expect_report(result, printed, 140, "No space left on device");
    EXPECT_NE(printed.find(by_read ? "in d4top" : "in d4close"), std::string::npos) << printed;
    files_.suffix = "never";
    if (by_read) {
      EXPECT_EQ(d4reccount(), capacity + 6);
      EXPECT_EQ(d4top(), 3);
    }
    ASSERT_EQ(d4close_all(), 0);
    console_->keys_awaited = 0;
  }
}

// The first walk takes its entries while a worker builds the tree. A
// failure of the build (a tree block that cannot be written, a run that
// cannot be read back) is reported once, by the step that waits for what
// failed, after entries in key order only; the entries gathered are gone,
// the records stay.
TEST_F(FileFaultsTest, AFailedBuildUnderTheFirstWalkIsReportedByTheStepThatWaitsForIt) {
  struct Fault {
    const char* what;
    const char* suffix;
    bool reads;
    int good_calls;
    int error;
    int number;  // of the engine's message
    const char* reason;
  };
  const Fault faults[] = {
      {"a tree block written at the end", ".NDX", false, 0, ENOSPC, 140, "No space left on device"},
      {"a run read back in the middle", "(temporary 1)", true, 40, EIO, 130, "Input/output error"},
  };
  constexpr int kRecords = 3000;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    xbase::limits().run_bytes = 16 * 1024;
    xbase::limits().merge_bytes = 4 * 1024;
    xbase::limits().feed_bytes = 4 * 1024;
    files_.temporaries_made = 0;
    make_keys();
    // Armed before the appends, which write runs on a worker meanwhile: the
    // file is neither written (the index) nor read (the runs) before the walk.
    files_.suffix = fault.suffix;
    files_.fail_reads = fault.reads;
    files_.good_calls = fault.good_calls;
    files_.error = fault.error;
    append(kRecords);
    std::vector<std::string> walked;
    const auto [result, printed] = captured([&] {
      int step = d4top();
      for (; step == 0; step = d4skip(1)) walked.emplace_back(f4str(f4ref("THEKEY")));
      return step;
    });
    expect_report(result, printed, fault.number, fault.reason);
    EXPECT_EQ(printed.find("Engine error", printed.find("Engine error") + 1), std::string::npos) << printed;
    EXPECT_NE(printed.find("in d4skip"), std::string::npos) << printed;
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    if (fault.reads) {
      EXPECT_GT(walked.size(), 0U);
      EXPECT_LT(walked.size(), static_cast<std::size_t>(kRecords));
    } else {
      EXPECT_EQ(walked.size(), static_cast<std::size_t>(kRecords));
    }
    files_.suffix = "never";
    files_.fail_reads = false;
    EXPECT_EQ(d4reccount(), kRecords);
    EXPECT_EQ(d4top(), 3);
    ASSERT_EQ(d4close_all(), 0);
    console_->keys_awaited = 0;
    xbase::limits() = saved_limits_;
  }
}

TEST_F(FileFaultsTest, AFailedWriteOfKeptRecordsIsReportedAtClose) {
  make_keys();
  append(10);
  files_.suffix = ".DBF";
  const auto [result, printed] = captured([] { return d4close(); });
  expect_report(result, printed, 140, "No space left on device");
  EXPECT_EQ(d4close_all(), 0);  // the database is closed all the same
}

// The data file keeps its appends in memory and writes them out when they
// fill the buffer. When that write fails, the append that asked for it is
// refused and stores nothing; the records kept stay kept, and once the file
// can be written again (by a later append, or at the close) every record
// stored is in the file as it was given, and the file ends where its header
// says.
TEST_F(FileFaultsTest, AFailedWriteOfKeptRecordsLosesNothingOnceWritesSucceed) {
  for (const int later_appends : {0, 10}) {
    SCOPED_TRACE(std::to_string(later_appends) + " appends after the failure");
    make_keys();
    const std::int32_t key = f4ref("THEKEY");
    files_.suffix = ".DBF";
    std::vector<std::string> stored;
    const auto [result, printed] = captured([&] {
      for (;;) {
        const std::string text = "K" + std::to_string(stored.size());
        if (f4replace(key, text.c_str()) != 0 || stored.size() == 200000) return 0;
        if (const int written = d4write(0); written != 0) return written;
        stored.push_back(text);
      }
    });
    expect_report(result, printed, 140, "No space left on device");
    EXPECT_NE(printed.find("in d4write"), std::string::npos) << printed;
    ASSERT_EQ(d4reccount(), static_cast<long>(stored.size()));

    files_.suffix = "never";
    for (int i = 0; i < later_appends; ++i) {
      stored.push_back("L" + std::to_string(i));
      ASSERT_EQ(f4replace(key, stored.back().c_str()), 0);
      ASSERT_EQ(d4write(0), 0);
    }
    ASSERT_EQ(d4close_all(), 0);

    const auto count = static_cast<long>(stored.size());
    constexpr long kHeader = 32 + 2 * 32 + 1;
    constexpr long kRecord = 1 + 12 + 7;
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "KEYS.DBF"), kHeader + count * kRecord + 1);
    ASSERT_GE(d4use("KEYS"), 0);
    ASSERT_EQ(d4reccount(), count);
    // The first record, the last one kept when the write failed, and the last.
    for (const long record : {1L, count - later_appends, count}) {
      SCOPED_TRACE("record " + std::to_string(record));
      ASSERT_EQ(d4go(record), 0);
      EXPECT_EQ(field_text(key), stored[static_cast<std::size_t>(record - 1)]);
    }
    ASSERT_EQ(d4close_all(), 0);
    console_->keys_awaited = 0;
  }
}

TEST_F(FileFaultsTest, AFailedIndexWriteIsReportedAtIndexClose) {
  make_keys();
  append(200);
  files_.suffix = ".NDX";
  const auto [result, printed] = captured([] { return i4close(0); });
  expect_report(result, printed, 140, "No space left on device");
}

TEST_F(FileFaultsTest, AFailedReadIsReportedByTheMoveThatNeededIt) {
  make_keys();
  append(1000);
  ASSERT_EQ(d4close_all(), 0);
  files_.suffix = ".DBF";
  files_.fail_reads = true;
  files_.error = EIO;
  files_.good_calls = 3;  // the header and the first record are read, no more
  ASSERT_GE(d4use("KEYS"), 0);
  const auto [result, printed] = captured([] { return d4go(900); });
  expect_report(result, printed, 130, "Input/output error");
}

TEST_F(FileFaultsTest, ASafeCreateLeavesTheExistingFileAlone) {
  make_keys();
  append(5);
  ASSERT_EQ(d4close_all(), 0);
  const std::string before = dir_.read_file("KEYS.DBF");
  const FIELD fields[] = {field("OTHER", 'C', 3)};
  const auto [result, printed] = captured([&] { return d4create("KEYS", 1, fields, 1); });
  expect_report(result, printed, 111, "KEYS.DBF");
  EXPECT_EQ(dir_.read_file("KEYS.DBF"), before);
}

TEST_F(FileFaultsTest, RunningOutOfMemoryEndsTheProgramWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  files_.out_of_memory = true;
  EXPECT_EXIT(d4use("KEYS"), testing::ExitedWithCode(1), "");
}

// What a child process printed and how it ended, when `body` made it
// register an end-of-program action of its own (as the program's driver
// does) before the engine's, then ran.
struct ChildEnd {
  int status = -1;
  bool own_action_ran = false;
  std::string printed;
};

template <typename Body>
ChildEnd run_child(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    // Messages go to standard output, and again to standard error.
    std::freopen("child.out", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    port::at_program_end([] {
      d4close_all();
      std::fclose(std::fopen("ACTION", "w"));
    });
    body();
    std::exit(0);
  }
  int status = 0;
  ChildEnd end;
  if (waitpid(child, &status, 0) == child) end.status = status;
  end.own_action_ran = std::filesystem::exists("ACTION");
  std::FILE* out = std::fopen("child.out", "r");
  if (out != nullptr) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;) end.printed.append(chunk, got);
    std::fclose(out);
  }
  return end;
}

int times(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Memory runs out in the program's end, while the engine writes out the
// index (at its own action or at the one registered before, whichever runs
// first): the message, the other actions, and code 1.
TEST_F(FileFaultsTest, RunningOutOfMemoryAtTheProgramsEndEndsWithCodeOne) {
  const ChildEnd end = run_child([&] {
    xbase::limits().run_bytes = 16 * 1024;  // runs put aside: the build needs a temporary file
    make_keys();
    append(3000);
    files_.out_of_memory_in_temporary = true;
  });
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << end.status << "\n" << end.printed;
  EXPECT_EQ(times(end.printed, "Engine error 100 "), 1) << end.printed;
  EXPECT_EQ(times(end.printed, ": out of memory\n"), 1) << end.printed;
  EXPECT_TRUE(end.own_action_ran);
}

// Memory runs out in an operation (putting a run aside); the end-of-program
// actions that follow run out again (putting it aside for the build), and
// the program still ends once, with one message and code 1.
TEST_F(FileFaultsTest, RunningOutOfMemoryTwiceEndsOnceWithCodeOne) {
  const ChildEnd end = run_child([&] {
    xbase::limits().run_bytes = 16 * 1024;
    files_.suffix = "(temporary 1)";  // the runs
    files_.out_of_memory_in_writes = true;
    make_keys();
    append(3000);
  });
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << end.status << "\n" << end.printed;
  EXPECT_EQ(times(end.printed, "Engine error 100 "), 1) << end.printed;
  EXPECT_EQ(times(end.printed, "Engine error 100 in d4write: out of memory"), 1) << end.printed;
  EXPECT_TRUE(end.own_action_ran);
}

TEST_F(FileFaultsTest, FilesAreCompleteAfterAnExitWithoutClosing) {
  const pid_t child = fork();
  if (child == 0) {
    make_keys();
    append(3000);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GE(d4use("KEYS"), 0);
  ASSERT_GE(i4open("KEYS1"), 0);
  EXPECT_EQ(d4reccount(), 3000);
  const std::int32_t key = f4ref("THEKEY");
  int walked = 0;
  std::string previous;
  for (int result = d4top(); result == 0; result = d4skip(1), ++walked) {
    EXPECT_LE(previous, f4str(key));
    previous = f4str(key);
  }
  EXPECT_EQ(walked, 3000);
}

}  // namespace
