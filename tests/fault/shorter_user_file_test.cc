// A user file that is shorter when the report reads it again than it was in
// the load: the scan still walks every stored key, reports every pair, and
// says of each user it cannot read again that it could not, instead of
// printing another user's fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "app/run_state.h"
#include "app/scan.h"
#include "app/userdata.h"
#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/layout/schema.h"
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

TEST(ShorterUserFile, ReportIsCompleteForWhatCanBeRead) {
  TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
  const testing_support::TempDir dir;
  const testing_support::ScopedRecordingConsole console;
  testing_support::make_user_file(dir.path() / "userlog.bbs", kUsers);
  RunState run;
  run.dup_item = 'n';
  copy_text(run.area_code, "216");
  run.keys_ptr = &run.keys;
  run.userlog_file = std::fopen("userlog.bbs", "rb");
  ASSERT_NE(run.userlog_file, nullptr);
  testing::internal::CaptureStdout();
  load_phone_keys(run);
  testing::internal::GetCapturedStdout();

  const std::string whole = scan_report(run);
  const std::int32_t whole_count = run.dup_count;
  std::filesystem::resize_file("userlog.bbs", kKept * kUserRecordSize);
  const std::string cut = scan_report(run);
  std::fclose(run.userlog_file);
  d4close_all();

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

}  // namespace
