// The report around a walk step that fails and around a stop signal. The
// scan reads its users again on worker threads, a window ahead of what it has
// written; whatever the walk prints meanwhile, and every key wait, must still
// come after the text of every pair found before it, and a stop must still
// write out every pair found. Each case runs the scan and a reference (the
// report as it was written before the window: each pair the moment it was
// found, its users read by userdata) on the same work file with the same
// fault at the same read, and expects the same bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/group_writer.h"
#include "app/load.h"
#include "app/report_text.h"
#include "app/run_end.h"
#include "app/run_state.h"
#include "app/scan.h"
#include "app/userdata.h"
#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "port/console.h"
#include "port/output.h"
#include "tests/support/source_tree.h"
#include "tests/support/watched_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "util/ascii.h"
#include "xbase/file_access.h"
#include "xbase/limits.h"

namespace {

constexpr int kUsers = 20000;

// The real file system, but from the moment it is armed the `n`th read of
// any file the engine opened meets the fault: it fails, or it raises SIGTERM
// and succeeds.
class ReadFaults : public testing_support::WatchedFileSystem {
 public:
  enum class Fault { kFailRead, kStopSignal };

  void arm(int nth_read, Fault fault) {
    reads_left_ = nth_read;
    fault_ = fault;
  }
  void disarm() { reads_left_ = 0; }
  bool met() const { return met_; }

 private:
  // Counts a read; the one that meets the fault fails or raises the signal.
  int before_read(const std::string& /*path*/) override {
    if (reads_left_ <= 0 || --reads_left_ > 0) return 0;
    met_ = true;
    if (fault_ == Fault::kStopSignal) raise(SIGTERM);
    return fault_ == Fault::kFailRead ? EIO : 0;
  }

  int reads_left_ = 0;
  Fault fault_ = Fault::kFailRead;
  bool met_ = false;
};

// A console that notes how much of standard output was written when each
// key wait came.
class NotingConsole : public port::Console {
 public:
  void clear_screen() override {}
  void wait_key() override { written_at_waits.push_back(lseek(STDOUT_FILENO, 0, SEEK_CUR)); }
  std::vector<off_t> written_at_waits;
};

// --- The reference: the report as it was written before the window. ---

int walk_step(RunState& run) { return dbgetnxt(run.d, &run.di, run.keys_ptr, &start_flag, 'f', "", 0, 0); }

bool blank(const char* key) {
  for (; *key != '\0'; ++key) {
    if (!util::is_white(*key)) return false;
  }
  return true;
}

// Calls found(old_usernum, follows_pair) for every pair of the walk and
// no_pair() for every other step, as the scan walks.
void reference_walk(RunState& run, const std::function<void(std::int32_t, bool)>& found,
                    const std::function<void()>& no_pair) {
  char old_key[50];
  bool follows_pair = false;
  start_flag = 'y';
  int ret_code = walk_step(run);
  while (ret_code == 0) {
    copy_text(old_key, run.keyl.thekey);
    const std::int32_t old_usernum = run.keyl.usernum;
    stop_if_interrupted();
    ret_code = walk_step(run);
    if (ret_code != 0) break;
    const bool reported = std::strcmp(run.keyl.thekey, old_key) == 0 && !blank(old_key);
    if (reported) {
      found(old_usernum, follows_pair);
      run.dup_count += 2;
    } else {
      no_pair();
    }
    follows_pair = reported;
  }
}

void reference_report(RunState& run) {
  std::string previous_block;
  const auto add_user = [&run](ReportText& text, std::int32_t user) {
    run.users.rec_num = user;
    if (userdata(&run.users, run.userlog_file, run.area_code) == 0) {
      add_user_block(text, run.users);
    } else {
      text.add("Record: ").number(user, 4).add("   could not be read again from userlog.bbs\n");
    }
  };
  reference_walk(
      run,
      [&](std::int32_t old_usernum, bool follows_pair) {
        ReportText text;
        text.add("User ").number(run.keyl.usernum).add(" and ").number(old_usernum).add(" both had ");
        text.add(run.keyl.thekey).add("\n");
        const std::size_t block_start = text.view().size();
        add_user(text, run.keyl.usernum);
        const std::string block(text.view().substr(block_start));
        text.add("--------------------------------------------------\n");
        if (follows_pair) {
          text.add(previous_block);
        } else {
          add_user(text, old_usernum);
        }
        text.add(std::string(64, '*') + "\n" + std::string(64, '*') + "\n");
        previous_block = block;
        port::out(text.view());
      },
      [] {});
}

void reference_groups(RunState& run, GroupWriter& groups) {
  bool begun = false;
  const auto add_user = [&](std::int32_t user) {
    run.users.rec_num = user;
    if (userdata(&run.users, run.userlog_file, run.area_code) != 0) {
      port::tell("Record %ld could not be read again from userlog.bbs and is left out\n", static_cast<long>(user));
      return;
    }
    if (!begun) groups.begin_group(run.keyl.thekey);
    begun = true;
    groups.add_user(run.users);
  };
  reference_walk(
      run,
      [&](std::int32_t old_usernum, bool follows_pair) {
        if (!follows_pair) add_user(old_usernum);
        add_user(run.keyl.usernum);
      },
      [&] {
        if (begun) groups.end_group();
        begun = false;
      });
  groups.finish();
}

// --- The runs. ---

enum class Scan { kReference, kWindowed };

// What a scan printed: standard output, standard error, and how much of
// standard output was out at each key wait.
struct Printed {
  std::string out;
  std::string err;
  std::vector<off_t> written_at_waits;
};

class WalkFaults : public ::testing::Test {
 protected:
  WalkFaults() : saved_limits_(xbase::limits()) {}

  void SetUp() override {
    TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
    testing_support::make_user_file(dir_.path() / "userlog.full", kUsers);
    // Small buffers, so that the walk reads its files all the way through.
    xbase::limits().stream_bytes = 4096;
    xbase::limits().index_cache_blocks = 16;
    xbase::set_file_system(&faults_);
    port::set_console(&console_);
  }
  void TearDown() override {
    port::set_console(nullptr);
    xbase::set_file_system(nullptr);
    xbase::limits() = saved_limits_;
  }

  // A real-name run of the sample board, loaded afresh.
  void load(RunState& run) {
    std::filesystem::copy_file("userlog.full", "userlog.bbs", std::filesystem::copy_options::overwrite_existing);
    choose_item(run, 'r');
    run.userlog_file = std::fopen("userlog.bbs", "rb");
    ASSERT_NE(run.userlog_file, nullptr);
    ASSERT_EQ(dblaylod(testing_support::source_path("schema/keyl.d").c_str(), run.d, &run.di, run.bitflds, 'n'), 0);
    testing::internal::CaptureStdout();
    dbcrtall(run.d, run.di.num_files, 0);
    const bool loaded = load_users(run, 0, nullptr).has_value();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    // The tree is built before the walk, which then reads it and the data
    // file rather than taking its entries from the build.
    ASSERT_EQ(d4bottom(), 0);
  }

  static void finish(RunState& run) {
    d4close_all();
    std::fclose(run.userlog_file);
  }

  // The report of a fresh run whose `nth_read` of the walk fails.
  Printed report_failing_at(Scan scan, int nth_read) {
    RunState run;
    load(run);
    console_.written_at_waits.clear();
    faults_.arm(nth_read, ReadFaults::Fault::kFailRead);
    testing::internal::CaptureStdout();
    if (scan == Scan::kReference) {
      reference_report(run);
    } else {
      scan_duplicates(run);
    }
    std::fflush(stdout);
    Printed printed{testing::internal::GetCapturedStdout(), "", console_.written_at_waits};
    faults_.disarm();
    finish(run);
    return printed;
  }

  // The CSV groups, and the messages, of a fresh run whose `nth_read` of
  // the walk fails, over a user file cut short after the load: the lines on
  // the users left out and the walk's messages share standard error.
  Printed groups_failing_at(Scan scan, int nth_read) {
    RunState run;
    load(run);
    std::filesystem::resize_file("userlog.bbs", kUsers / 2 * kUserRecordSize);
    Printed printed;
    const auto writer =
        make_group_writer(GroupFormat::kCsv, 'r', [&](std::string_view piece) { printed.out += piece; });
    faults_.arm(nth_read, ReadFaults::Fault::kFailRead);
    port::set_data_mode(true);
    testing::internal::CaptureStderr();
    if (scan == Scan::kReference) {
      reference_groups(run, *writer);
    } else {
      scan_groups(run, *writer);
    }
    printed.err = testing::internal::GetCapturedStderr();
    port::set_data_mode(false);
    faults_.disarm();
    finish(run);
    return printed;
  }

  // The report of a fresh run, in a process of its own, that a stop signal
  // ends at the walk's `nth_read`; the process must end by that signal.
  std::string report_stopped_at(Scan scan, int nth_read) {
    const std::string out_name = scan == Scan::kReference ? "reference.out" : "windowed.out";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(90);
      catch_stop_signals();
      RunState run;
      load(run);
      if (testing::Test::HasFatalFailure()) _exit(91);
      faults_.arm(nth_read, ReadFaults::Fault::kStopSignal);
      if (scan == Scan::kReference) {
        reference_report(run);
      } else {
        scan_duplicates(run);
      }
      _exit(92);  // the walk ended before the signal came
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "another signal");
    return testing_support::read_file(dir_.path() / out_name);
  }

  const testing_support::TempDir dir_;
  const xbase::Limits saved_limits_;
  ReadFaults faults_;
  NotingConsole console_;
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Equal texts, or where they part: the line and a few bytes of each (the
// texts run to megabytes).
testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(parted.first - actual.begin());
  const auto line = 1 + std::count(actual.begin(), parted.first, '\n');
  const std::size_t from = at < 80 ? 0 : at - 80;
  return testing::AssertionFailure() << "the texts part at byte " << at << ", line " << line << " (of "
                                     << actual.size() << " and " << expected.size() << " bytes):\n--- got:\n"
                                     << actual.substr(from, 240) << "\n--- expected:\n"
                                     << expected.substr(from, 240);
}

// Reads of the walk over the sample: the first step's, one before the first
// pair, and a few with more and more pairs before them (the walk reads
// about 1,200 times).
const int kFaultReads[] = {1, 12, 20, 50, 200, 800};

TEST_F(WalkFaults, ReportAroundAFailedWalkStepIsAsBefore) {
  for (const int nth_read : kFaultReads) {
    SCOPED_TRACE("read " + std::to_string(nth_read));
    const Printed reference = report_failing_at(Scan::kReference, nth_read);
    const Printed windowed = report_failing_at(Scan::kWindowed, nth_read);
    ASSERT_TRUE(holds(reference.out, "\nDBGETNXT error in d4")) << "the walk did not fail there";
    ASSERT_EQ(reference.written_at_waits.size(), 1u);
    EXPECT_TRUE(same_text(windowed.out, reference.out));
    // The key wait came with the same text out: every pair before the
    // failed step, then the engine's message and its prompt.
    EXPECT_EQ(windowed.written_at_waits, reference.written_at_waits);
    EXPECT_TRUE(reference.out.substr(0, static_cast<std::size_t>(reference.written_at_waits[0]))
                    .ends_with("Hit any key to continue\n"));
  }
  EXPECT_TRUE(faults_.met());
}

TEST_F(WalkFaults, GroupsAroundAFailedWalkStepAreAsBefore) {
  for (const int nth_read : {20, 50, 800}) {
    SCOPED_TRACE("read " + std::to_string(nth_read));
    const Printed reference = groups_failing_at(Scan::kReference, nth_read);
    const Printed windowed = groups_failing_at(Scan::kWindowed, nth_read);
    ASSERT_TRUE(holds(reference.err, "\nDBGETNXT error in d4skip forward\n")) << "the walk did not fail there";
    ASSERT_TRUE(holds(reference.out, "\n1,")) << "no group before the failure";
    ASSERT_TRUE(holds(reference.err.substr(0, reference.err.find("Engine error")), "is left out\n"))
        << "no user left out before the failure";
    EXPECT_TRUE(same_text(windowed.out, reference.out));
    EXPECT_TRUE(same_text(windowed.err, reference.err));
  }
}

// The stop comes at the walk's next step: by then the reference had written
// every pair found, and so must the scan.
TEST_F(WalkFaults, AStopWritesOutEveryPairFound) {
  for (const int nth_read : {20, 400}) {
    SCOPED_TRACE("read " + std::to_string(nth_read));
    const std::string reference = report_stopped_at(Scan::kReference, nth_read);
    const std::string windowed = report_stopped_at(Scan::kWindowed, nth_read);
    ASSERT_TRUE(holds(reference, " both had ")) << "no pair before the stop";
    EXPECT_TRUE(same_text(windowed, reference));
  }
}

}  // namespace
