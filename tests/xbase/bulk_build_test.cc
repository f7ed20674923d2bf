// The bottom-up build of an index whose entries do not fit in memory: sorted
// runs put aside in a temporary file and merged, the tree they make, and the
// copy of the records in key order that the walk after the build reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watched_file_system.h"
#include "tests/xbase/independent_readers.h"
#include "tests/xbase/test_records.h"
#include "xbase/file_access.h"
#include "xbase/limits.h"

namespace {

using xbase_testing::field;

// The real file system, counting the reads of data files and the
// temporary files made.
class CountingFileSystem : public testing_support::WatchedFileSystem {
 public:
  int data_reads = 0;
  int temporaries_made = 0;

  int create_temporary(const std::string& folder, std::unique_ptr<xbase::File>& file) override {
    ++temporaries_made;
    return WatchedFileSystem::create_temporary(folder, file);
  }

 private:
  int before_read(const std::string& path) override {
    if (path.ends_with(".DBF")) ++data_reads;
    return 0;
  }
};

// Limits so small that a few thousand entries make many runs, each sorted
// in two halves on two threads, merged through a buffer of a few entries,
// and handed to the first walk in chunks of a few dozen.
void use_small_limits() {
  xbase::limits().run_bytes = 8 * 1024;
  xbase::limits().merge_bytes = 4 * 1024;
  xbase::limits().stream_bytes = 2 * 1024;
  xbase::limits().feed_bytes = 4 * 1024;
  xbase::limits().halved_sort_entries = 4;
}

std::vector<std::string> phone_keys(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "216-555-%04u", static_cast<unsigned>(random() % 2500));
    keys.emplace_back(text);
  }
  return keys;
}

// "key/record number" of each key, record i + 1 holding keys[i], in key
// order: equal keys by record number.
std::vector<std::string> in_key_order(const std::vector<std::string>& keys) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back(keys[i] + "/" + std::to_string(i + 1));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return a.substr(0, 12) < b.substr(0, 12); });
  return entries;
}

class BulkBuildTest : public ::testing::Test {
 protected:
  BulkBuildTest() : saved_(xbase::limits()) {}
  ~BulkBuildTest() override {
    d4close_all();
    xbase::limits() = saved_;
    xbase::set_file_system(nullptr);
  }

  // `name`.DBF with a key field of `type` and `width` (NUM holds the
  // record's number, and a blank field of `filler` bytes may follow) and
  // `name`1.NDX on the key, filled with `keys`.
  void make(const std::string& name, char type, int width, int decimals, const std::vector<std::string>& keys,
            int filler = 0) {
    const FIELD fields[] = {field("KEY", type, width, decimals), field("NUM", 'N', 7), field("FILLER", 'C', filler)};
    ASSERT_GE(d4create(name.c_str(), filler > 0 ? 3 : 2, fields, 0), 0);
    ASSERT_GE(i4index((name + "1").c_str(), "KEY", 0, 0), 0);
    const std::int32_t key = f4ref("KEY");
    const std::int32_t number = f4ref("NUM");
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const double value = static_cast<double>(i + 1);
      ASSERT_EQ(f4replace(key, keys[i].c_str()), type == 'D' && keys[i].empty() ? -2 : 0);
      ASSERT_EQ(f4replace(number, &value), 0);
      ASSERT_EQ(d4write(0), 0);
    }
  }

  // The current record: key, record number and whether the record's own
  // number field agrees with it, and a star when it is marked deleted.
  static std::string current() {
    const bool agrees = std::atol(f4str(f4ref("NUM"))) == d4recno();
    return std::string(f4str(f4ref("KEY"))) + "/" + std::to_string(d4recno()) + (agrees ? "" : " WRONG") +
           (d4deleted() ? "*" : "");
  }

  // The walk in the selected order, from the top or the bottom.
  static std::vector<std::string> walk(bool forwards = true) {
    std::vector<std::string> seen;
    for (int result = forwards ? d4top() : d4bottom(); result == 0; result = d4skip(forwards ? 1 : -1)) {
      seen.push_back(current());
    }
    if (!forwards) std::reverse(seen.begin(), seen.end());
    return seen;
  }

  // The walk forwards from the top with `move` made on the entry `at`
  // steps in; the walk goes on from the record that the move leaves.
  static std::vector<std::string> walk_with(int at, const std::function<void()>& move) {
    std::vector<std::string> seen;
    int step = 0;
    for (int result = d4top(); result == 0; result = d4skip(1), ++step) {
      if (step == at) move();
      seen.push_back(current());
    }
    return seen;
  }

  // Builds `keys` once in one run in memory and once in the runs of the
  // small limits, and expects the same walk and the very same files.
  void expect_same_as_one_run(char type, int width, int decimals, const std::vector<std::string>& keys) {
    std::filesystem::create_directories("whole");
    std::filesystem::create_directories("runs");
    const xbase::Limits saved = xbase::limits();
    make("whole/WORK", type, width, decimals, keys);
    const std::vector<std::string> walked = walk();
    ASSERT_EQ(d4close_all(), 0);
    use_small_limits();
    make("runs/WORK", type, width, decimals, keys);
    EXPECT_EQ(walk(), walked);
    ASSERT_EQ(d4close_all(), 0);
    xbase::limits() = saved;
    EXPECT_EQ(dir_.read_file("runs/WORK1.NDX"), dir_.read_file("whole/WORK1.NDX"));
    // The data files differ only in the date of the last update.
    EXPECT_EQ(dir_.read_file("runs/WORK.DBF").substr(4), dir_.read_file("whole/WORK.DBF").substr(4));
    std::filesystem::current_path("runs");
    xbase_testing::expect_sound("WORK.DBF", {{"WORK1.NDX", "KEY"}}, static_cast<long>(keys.size()));
    std::filesystem::current_path("..");
    std::filesystem::remove_all("whole");
    std::filesystem::remove_all("runs");
  }

  // The entries of a run of the small limits: the first temporary file is
  // made when the first run is full and one more entry comes.
  static long run_capacity(CountingFileSystem& files) {
    std::filesystem::create_directories("probe");
    const std::vector<std::string> keys = phone_keys(3000, 10);
    const FIELD fields[] = {field("KEY", 'C', 12), field("NUM", 'N', 7)};
    long capacity = 0;
    if (d4create("probe/WORK", 2, fields, 0) < 0 || i4index("probe/WORK1", "KEY", 0, 0) < 0) return 0;
    for (const std::string& key : keys) {
      if (f4replace(f4ref("KEY"), key.c_str()) != 0 || d4write(0) != 0) return 0;
      if (files.temporaries_made > 0) {
        capacity = d4reccount() - 1;
        break;
      }
    }
    d4close_all();
    std::filesystem::remove_all("probe");
    return capacity;
  }

  // Installed by the tests that count; a member, so that it outlives the
  // files the destructor closes.
  CountingFileSystem counted_files_;
  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
  xbase::Limits saved_;
};

struct KeyKind {
  const char* what;
  char type;
  int width;
  int decimals;
  std::vector<std::string> (*keys)();
};

// Keys of every kind: phone numbers with many repeats, long keys that share
// their first 12 bytes and differ late, numbers of both signs, dates.
const KeyKind kKinds[] = {
    {"phone", 'C', 12, 0, [] { return phone_keys(3000, 1); }},
    {"long", 'C', 40, 0,
     [] {
       std::mt19937 random(2);
       std::vector<std::string> keys;
       for (int i = 0; i < 3000; ++i) {
         keys.push_back("Christopher " + std::string(random() % 3, 'A') + "Smith, " + std::to_string(random() % 900) +
                        " Main Street" + (random() % 2 ? " North" : ""));
       }
       return keys;
     }},
    {"number", 'N', 9, 2,
     [] {
       std::mt19937 random(3);
       std::vector<std::string> keys;
       for (int i = 0; i < 3000; ++i) keys.push_back(std::to_string(static_cast<int>(random() % 4001) - 2000) + ".25");
       return keys;
     }},
    {"date", 'D', 8, 0,
     [] {
       std::mt19937 random(4);
       std::vector<std::string> keys;
       for (int i = 0; i < 3000; ++i) {
         char text[16];
         std::snprintf(text, sizeof text, "%04u%02u%02u", 1900 + static_cast<unsigned>(random() % 150),
                       1 + static_cast<unsigned>(random() % 12), 1 + static_cast<unsigned>(random() % 28));
         keys.emplace_back(i % 50 == 0 ? "" : text);
       }
       return keys;
     }},
};

// Runs put aside and merged make the very file that one run in memory
// makes: the merge keeps equal keys in record order across runs, and the
// tree has the same blocks in the same places.
TEST_F(BulkBuildTest, RunsPutAsideMakeTheFileOfOneRunInMemory) {
  for (const KeyKind& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    expect_same_as_one_run(kind.type, kind.width, kind.decimals, kind.keys());
  }
}

// The last run is merged from memory as it stands at the first read: full,
// with one entry, or after exactly one full run; a single full run is never
// put aside at all.
TEST_F(BulkBuildTest, TheLastRunMergesFromMemoryWhateverItHolds) {
  CountingFileSystem& files = counted_files_;
  xbase::set_file_system(&files);
  use_small_limits();
  const long capacity = run_capacity(files);
  ASSERT_GT(capacity, 10);
  xbase::limits() = saved_;
  for (const long count : {capacity, capacity + 1, 2 * capacity, 2 * capacity + 1, 5 * capacity - 1}) {
    SCOPED_TRACE(count);
    files.temporaries_made = 0;
    expect_same_as_one_run('C', 12, 0, phone_keys(static_cast<int>(count), 11));
    // One for the runs when any were put aside; the walk from the first
    // entry takes the records from the build, which makes no copy of them.
    EXPECT_EQ(files.temporaries_made, count > capacity ? 1 : 0);
  }
}

// The walk right after the build reads no data file: a walk from the first
// entry takes the records from the build itself, and any other first read
// builds a copy of the records in key order that walks read forwards and
// backwards. Once a record is marked deleted, or a seek starts elsewhere,
// the data file serves again.
TEST_F(BulkBuildTest, TheWalkAfterTheBuildReadsTheRecordsInKeyOrder) {
  CountingFileSystem& files = counted_files_;
  xbase::set_file_system(&files);
  use_small_limits();
  const std::vector<std::string> keys = phone_keys(6000, 5);
  // Records of 270 bytes: most of them have gone to the file by the walk,
  // past what the data file keeps of its appends.
  make("WORK", 'C', 12, 0, keys, 250);
  std::vector<std::string> expected = in_key_order(keys);
  files.data_reads = 0;
  EXPECT_EQ(walk(), expected);
  EXPECT_EQ(files.data_reads, 0);
  EXPECT_EQ(walk(false), expected);  // from the data file: the fed walk left no copy
  ASSERT_EQ(d4close_all(), 0);

  make("WORK", 'C', 12, 0, keys, 250);
  files.data_reads = 0;
  EXPECT_EQ(walk(false), expected);
  EXPECT_EQ(walk(), expected);
  EXPECT_EQ(files.data_reads, 0);

  ASSERT_EQ(d4seek(keys[10].c_str()), 0);
  ASSERT_EQ(d4skip(1), 0);
  EXPECT_EQ(std::atol(f4str(f4ref("NUM"))), d4recno());
  ASSERT_EQ(d4go(7), 0);
  ASSERT_EQ(d4delete(), 0);
  const auto deleted = std::find(expected.begin(), expected.end(), keys[6] + "/7");
  ASSERT_NE(deleted, expected.end());
  *deleted += "*";
  EXPECT_EQ(walk(), expected);
  EXPECT_GT(files.data_reads, 0);
  EXPECT_EQ(console_->keys_awaited, 0);
}

// Records marked deleted after the appends and before the first read: the
// walk shows them deleted whichever way it starts, from one run in memory
// and from runs put aside, although the gathered entries still hold the
// records as they were appended.
TEST_F(BulkBuildTest, RecordsDeletedBeforeTheFirstWalkShowDeleted) {
  const std::vector<std::string> keys = phone_keys(3000, 13);
  std::vector<std::string> expected = in_key_order(keys);
  for (const int number : {1, 1500, 3000}) {
    const auto deleted = std::find(expected.begin(), expected.end(), keys[number - 1] + "/" + std::to_string(number));
    ASSERT_NE(deleted, expected.end());
    *deleted += "*";
  }
  for (const bool runs_aside : {false, true}) {
    if (runs_aside) use_small_limits();
    for (const bool forwards : {true, false}) {
      SCOPED_TRACE(std::string(runs_aside ? "runs put aside" : "one run in memory") +
                   (forwards ? ", forwards" : ", backwards"));
      make("WORK", 'C', 12, 0, keys);
      for (const int number : {1, 1500, 3000}) {
        ASSERT_EQ(d4go(number), 0);
        ASSERT_EQ(d4delete(), 0);
      }
      EXPECT_EQ(walk(forwards), expected);
      EXPECT_EQ(walk(!forwards), expected);
      ASSERT_EQ(d4close_all(), 0);
    }
  }
}

// Appends after the build go into the built tree one by one; the tree stays
// sound and the walk gives them in their places.
TEST_F(BulkBuildTest, AppendsAfterTheBuildLeaveASoundTree) {
  use_small_limits();
  std::vector<std::string> keys = phone_keys(3000, 6);
  make("WORK", 'C', 12, 0, keys);
  ASSERT_EQ(d4top(), 0);
  const std::vector<std::string> more = phone_keys(2000, 7);
  const std::int32_t key = f4ref("KEY");
  const std::int32_t number = f4ref("NUM");
  for (const std::string& text : more) {
    keys.push_back(text);
    const double value = static_cast<double>(keys.size());
    ASSERT_EQ(f4replace(key, text.c_str()), 0);
    ASSERT_EQ(f4replace(number, &value), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  EXPECT_EQ(walk(), in_key_order(keys));
  ASSERT_EQ(d4close_all(), 0);
  xbase_testing::expect_sound("WORK.DBF", {{"WORK1.NDX", "KEY"}}, 5000);
}

// The first walk takes its entries from the build while a worker makes the
// tree. A move of another kind in the middle of it, or a message that waits
// for the worker, lets the tree finish, and the walk goes on from the entry
// it was on; at the first entry, in the middle and at the last.
TEST_F(BulkBuildTest, MovesInTheMiddleOfTheFirstWalkGoOnFromItsEntry) {
  use_small_limits();
  const std::vector<std::string> keys = phone_keys(3000, 12);
  const std::vector<std::string> ordered = in_key_order(keys);
  const std::string appended = "999-999-9999/" + std::to_string(keys.size() + 1);
  struct Move {
    const char* what;
    std::function<void()> move;
    // What the walk gives when the move came at entry `at`.
    std::function<std::vector<std::string>(int at)> expected;
    long appended = 0;  // records it adds
  };
  const auto unchanged = [&](int) { return ordered; };
  const Move moves[] = {
      {"a step back and on", [] {
         const std::string here = current();
         if (d4skip(-1) == 0) {
           EXPECT_EQ(d4skip(1), 0);
         }
         EXPECT_EQ(current(), here);
       }, unchanged},
      {"a message from another call", [] {
         testing::internal::CaptureStdout();
         EXPECT_LT(f4ref("NOSUCH"), 0);
         EXPECT_NE(testing::internal::GetCapturedStdout().find("Engine error 400 in f4ref"), std::string::npos);
       }, unchanged},
      {"a go to the same record", [] { EXPECT_EQ(d4go(d4recno()), 0); }, unchanged},
      {"a delete", [] { EXPECT_EQ(d4delete(), 0); },
       [&](int at) {
         std::vector<std::string> walked = ordered;
         walked[static_cast<std::size_t>(at)] += "*";
         return walked;
       }},
      {"an append of the largest key", [&] {
         const double number = static_cast<double>(keys.size() + 1);
         EXPECT_EQ(f4replace(f4ref("KEY"), "999-999-9999"), 0);
         EXPECT_EQ(f4replace(f4ref("NUM"), &number), 0);
         EXPECT_EQ(d4write(0), 0);
       },
       [&](int at) {
         std::vector<std::string> walked(ordered.begin(), ordered.begin() + at);
         walked.push_back(appended);
         return walked;
       },
       1},
  };
  for (const Move& move : moves) {
    for (const int at : {0, 1700, 2999}) {
      SCOPED_TRACE(std::string(move.what) + " at entry " + std::to_string(at));
      make("WORK", 'C', 12, 0, keys);
      EXPECT_EQ(walk_with(at, move.move), move.expected(at));
      ASSERT_EQ(d4close_all(), 0);
      xbase_testing::expect_sound("WORK.DBF", {{"WORK1.NDX", "KEY"}}, static_cast<long>(keys.size()) + move.appended);
    }
  }
}

std::vector<std::string> files_in_folder() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The runs and the copy of the records live in files without a name: the
// folder holds the data and index files alone at every step, and after a
// crash in the middle of the gathering.
TEST_F(BulkBuildTest, TemporaryFilesLeaveNothingInTheFolder) {
  use_small_limits();
  const std::vector<std::string> work_files{"WORK.DBF", "WORK1.NDX"};
  make("WORK", 'C', 12, 0, phone_keys(3000, 8));
  EXPECT_EQ(files_in_folder(), work_files);
  ASSERT_EQ(d4top(), 0);
  EXPECT_EQ(files_in_folder(), work_files);
  ASSERT_EQ(d4close_all(), 0);
  EXPECT_EQ(files_in_folder(), work_files);

  std::filesystem::create_directories("crash");
  std::filesystem::current_path("crash");
  const pid_t child = fork();
  if (child == 0) {
    make("WORK", 'C', 12, 0, phone_keys(3000, 9));
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(files_in_folder(), work_files);
  std::filesystem::current_path("..");
}

}  // namespace
