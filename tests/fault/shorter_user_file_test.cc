// A user file that is shorter when the report reads it again than it was in
// the load: the scan still walks every stored key, reports every pair, and
// says of each user it cannot read again that it could not, instead of
// printing another user's fields; the data formats leave such a user out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/group_writer.h"
#include "app/run_state.h"
#include "app/scan.h"
#include "app/userdata.h"
#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "port/output.h"
#include "tests/app/read_back.h"
#include "tests/support/recording_console.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kUsers = 400;
constexpr int kKept = 150;

// Loads every user's phone number as the driver does.
void load_phone_keys(RunState& run) {
  ASSERT_EQ(dblaylod(testing_support::source_path("schema/keys.d").c_str(), run.d, &run.di,
                     run.bitflds, 'n'),
            0);
  dbcrtall(run.d, run.di.num_files, 0);
  for (std::int32_t user = 0;; ++user) {
    run.users.rec_num = user;
    if (userdata(&run.users, run.userlog_file, run.area_code) < 0) break;
    if (run.users.deletedflg == 'y') continue;
    copy_text(run.keys.thekey, run.users.u_phone);
    run.keys.usernum = user;
    ASSERT_EQ(dbput(run.d, &run.di, &run.keys, 0, 0), 0);
  }
}

std::string scan_report(RunState& run) {
  run.dup_count = 0;
  testing::internal::CaptureStdout();
  scan_duplicates(run);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

int count_matches(const std::string& text, const std::regex& pattern) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                        std::sregex_iterator()));
}

// The groups as CSV, and what went to standard error meanwhile.
struct ScannedGroups {
  std::string csv;
  std::string messages;
};

ScannedGroups scan_csv_groups(RunState& run) {
  run.dup_count = 0;
  ScannedGroups scanned;
  const auto writer = make_group_writer(GroupFormat::kCsv, run.dup_item,
                                        [&](std::string_view piece) { scanned.csv += piece; });
  port::set_data_mode(true);
  testing::internal::CaptureStderr();
  scan_groups(run, *writer);
  scanned.messages = testing::internal::GetCapturedStderr();
  port::set_data_mode(false);
  return scanned;
}

// A phone run of the sample board, loaded; the user file stays open.
class ShorterUserFile : public ::testing::Test {
 protected:
  void SetUp() override {
    TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
    testing_support::make_user_file(dir_.path() / "userlog.bbs", kUsers);
    run_.dup_item = 'n';
    copy_text(run_.area_code, "216");
    run_.keys_ptr = &run_.keys;
    run_.userlog_file = std::fopen("userlog.bbs", "rb");
    ASSERT_NE(run_.userlog_file, nullptr);
    testing::internal::CaptureStdout();
    load_phone_keys(run_);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    if (run_.userlog_file != nullptr) std::fclose(run_.userlog_file);
    d4close_all();
  }

  static void cut_user_file() { std::filesystem::resize_file("userlog.bbs", kKept * kUserRecordSize); }

  const testing_support::TempDir dir_;
  const testing_support::ScopedRecordingConsole console_;
  RunState run_;
};

TEST_F(ShorterUserFile, ReportIsCompleteForWhatCanBeRead) {
  RunState& run = run_;
  const std::string whole = scan_report(run);
  const std::int32_t whole_count = run.dup_count;
  cut_user_file();
  const std::string cut = scan_report(run);

  ASSERT_GT(whole_count, 0) << "the sample has pairs";
  EXPECT_EQ(run.dup_count, whole_count);
  const std::regex pair_line("User [0-9]+ and [0-9]+ both had [^\n]*\n");
  EXPECT_EQ(count_matches(cut, pair_line), whole_count / 2);
  // Every user of a pair at record kKept or beyond is named as unreadable,
  // and only those.
  const std::regex record_line("Record: +([0-9]+) ");
  int beyond = 0;
  for (auto it = std::sregex_iterator(whole.begin(), whole.end(), record_line); it != std::sregex_iterator(); ++it) {
    if (std::stoi((*it)[1]) >= kKept) ++beyond;
  }
  ASSERT_GT(beyond, 0) << "the cut leaves some users of pairs out";
  EXPECT_EQ(count_matches(cut, std::regex("could not be read again from userlog.bbs\n")), beyond);
  EXPECT_EQ(count_matches(cut, std::regex("Record: +[0-9]+   could not be read again")) +
                count_matches(cut, std::regex("Phone#: ")),
            whole_count);
}

// In a data format a user who cannot be read again is left out of the
// group, with one line on standard error; a group left without users is not
// written, and the groups are still numbered 1, 2, 3, ...
TEST_F(ShorterUserFile, DataLeavesOutWhatCannotBeRead) {
  const ScannedGroups whole = scan_csv_groups(run_);
  const std::int32_t whole_count = run_.dup_count;
  cut_user_file();
  const ScannedGroups cut = scan_csv_groups(run_);
  EXPECT_EQ(run_.dup_count, whole_count);
  EXPECT_EQ(whole.messages, "");

  const app_testing::ReadBack whole_groups = app_testing::read_back("csv-groups", whole.csv);
  ASSERT_EQ(whole_groups.status, 0);
  std::vector<std::string> expected;
  std::string expected_messages;
  for (const std::string& group : whole_groups.lines) {
    std::istringstream records(group);
    std::string kept;
    for (long record = 0; records >> record;) {
      if (record < kKept) {
        kept += (kept.empty() ? "" : " ") + std::to_string(record);
      } else {
        expected_messages += "Record " + std::to_string(record) +
                             " could not be read again from userlog.bbs and is left out\n";
      }
    }
    if (!kept.empty()) expected.push_back(kept);
  }
  ASSERT_FALSE(expected_messages.empty()) << "the cut leaves some users of groups out";
  ASSERT_LT(expected.size(), whole_groups.lines.size()) << "the cut leaves some groups without users";
  const app_testing::ReadBack cut_groups = app_testing::read_back("csv-groups", cut.csv);
  EXPECT_EQ(cut_groups.status, 0);
  EXPECT_EQ(cut_groups.lines, expected);
  EXPECT_EQ(cut.messages, expected_messages);
}

}  // namespace
