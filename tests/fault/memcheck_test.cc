// A whole run under valgrind's memcheck: no invalid access, no use of
// uninitialised memory, no leak, for each kind of item, and with folded keys
// written in each data format.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::make_user_file;
using testing_support::Outcome;
using testing_support::run_program;
using testing_support::twofold_program;

struct MemcheckRun {
  const char* name;
  std::vector<std::string> args;  // before the area code 216
  bool data = false;              // the notes on standard error
};

class Memcheck : public testing::TestWithParam<MemcheckRun> {};

TEST_P(Memcheck, RunsClean) {
#ifdef TWOFOLD_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
  // The path is fixed when the test is built, so it is looked up again at run time; an empty or
  // vanished path skips the test instead of failing it.
  const std::string valgrind = VALGRIND_PROGRAM;
  if (valgrind.empty() || !std::filesystem::exists(valgrind)) GTEST_SKIP() << "valgrind is not installed";
  testing_support::TempDir dir;
  make_user_file(dir.path() / "userlog.bbs", 300);
  // Valgrind writes to this file and not to standard error, which keeps its lines out of the
  // `run.err` searched below.
  const std::string log = (dir.path() / "memcheck.log").string();
  // A memcheck error turns the exit status into 99; otherwise valgrind passes on the program's own
  // status, so the check for 0 covers both. Blocks still reachable at exit are not counted as
  // errors.
  std::vector<std::string> args = {"--error-exitcode=99", "--leak-check=full",
                                   "--errors-for-leak-kinds=definite,indirect,possible", "--log-file=" + log,
                                   twofold_program()};
  // Order matters: words before the program path are valgrind's, words after it the program's. The
  // run `folded_n_csv` ends in `--fold --format=csv n 216`.
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("216");
  const Outcome run = run_program(valgrind, args, dir.path());
  const std::string report = testing_support::read_file(log);
  ASSERT_TRUE(run.exited) << report;
  EXPECT_EQ(run.status, 0) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  const std::string& notes = GetParam().data ? run.err : run.out;
  EXPECT_NE(notes.find("users had duplications\n"), std::string::npos) << notes;
}

// The names become test names, which must be unique and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EndToEnd, Memcheck,
                         testing::Values(MemcheckRun{"p", {"p"}}, MemcheckRun{"n", {"n"}}, MemcheckRun{"a", {"a"}},
                                         MemcheckRun{"r", {"r"}},
                                         MemcheckRun{"folded_p_json", {"--fold", "--format=json", "p"}, true},
                                         MemcheckRun{"folded_n_csv", {"--fold", "--format=csv", "n"}, true},
                                         MemcheckRun{"folded_r_json", {"--fold", "--format=json", "r"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
