// A whole run under valgrind's memcheck: no invalid access, no use of
// uninitialised memory, no leak, for each kind of item.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::make_user_file;
using testing_support::Outcome;
using testing_support::run_program;
using testing_support::twofold_program;

class Memcheck : public testing::TestWithParam<const char*> {};

TEST_P(Memcheck, RunsClean) {
#ifdef TWOFOLD_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
  const std::string valgrind = VALGRIND_PROGRAM;
  if (valgrind.empty() || !std::filesystem::exists(valgrind)) GTEST_SKIP() << "valgrind is not installed";
  testing_support::TempDir dir;
  make_user_file(dir.path() / "userlog.bbs", 300);
  const std::string log = (dir.path() / "memcheck.log").string();
  const std::string item = GetParam();
  const Outcome run = run_program(valgrind,
                                  {"--error-exitcode=99", "--leak-check=full",
                                   "--errors-for-leak-kinds=definite,indirect,possible",
                                   "--log-file=" + log, twofold_program(), item, "216"},
                                  dir.path());
  const std::string report = testing_support::read_file(log);
  ASSERT_TRUE(run.exited) << report;
  EXPECT_EQ(run.status, 0) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  EXPECT_NE(run.out.find("users had duplications\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Memcheck, testing::Values("p", "n", "a", "r"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
