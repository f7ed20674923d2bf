// The database error report: the banner, the log entry appended per run,
// the end of the program with exit code 10 (in a child process), and the
// return when the log cannot be opened.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "port/console.h"
#include "tests/access/access_fixture.h"

namespace {

using access_testing::AccessTest;
using access_testing::create_files;
using access_testing::describe;
using access_testing::pool_info;

// Checks the database error report by running dberror in a forked child, because a successful
// report ends the program. The child sends its standard output to the file "banner", dberror
// appends to the log, and an end-of-program action writes the console counts to "ended"; the
// parent then compares the exit code and these files. The last test runs dberror in the test
// process itself, which works because a log that cannot be opened makes it return.
const std::string kBannerRule(65, '#');
const std::string kEntryRule(53, '#');
const std::string kBannerTail =
    kBannerRule + "\n\n" +
    "****** PLEASE WRITE DOWN THE INFORMATION ABOVE AND CONTACT ******\n"
    "******            THE OPERATOR'S SUPPORT CONTACT           ******\n"
    "Please also write down what program you were just in, what was\n"
    "the last thing you did, and so on - as much information as possible\n"
    "This will help the operator's support contact to find out what the problem is.\n"
    " After writing down the above information, key any key to continue\n";

// What the child's console saw, written out by its end-of-program action.
testing_support::RecordingConsole* child_console = nullptr;

// Runs in the child. Its console is a copy made by fork, so the parent's own counters stay at 0
// and the counts have to travel through a file.
void record_the_end() {
  if (std::FILE* out = std::fopen("ended", "w")) {
    std::fprintf(out, "clears %d keys %d\n", child_console->screen_clears,
                 child_console->keys_awaited);
    std::fclose(out);
  }
}

// `banner` is the text before kBannerTail, `entry` the whole log file after one run. Tests that
// build a case by hand leave both empty and compare the log themselves.
struct ReportCase {
  const char* name;
  const char* err_msg;
  std::int32_t err_code;
  int index_num;
  std::string banner;
  std::string entry;
};

class DberrorTest : public AccessTest {
 protected:
  DberrorTest() {
    // The base constructor has already pointed the log at a folder; clearing the name lets dberror
    // open its default log, dberror.log.
    logfile_name[0] = '\0';
    describe(d[0], "KEYS", {{"THEKEY", '4', 12, 0, '*'}, {"USERNUM", '0', 8}});
  }

  // Runs dberror in a child process with its standard output in a file.
  // The child's exit code; -1 when it did not exit normally.
  int report_in_child(const ReportCase& c) {
    // Text still buffered at the fork would exist in both processes and could come out twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child leaves by _exit on every failed step, so it cannot return into the test runner.
      // The codes 99, 98 and 97 tell which step went wrong and differ from the 10 that dberror
      // gives.
      if (std::freopen("banner", "w", stdout) == nullptr) _exit(99);
      // Set before the action is registered, because record_the_end reads through this pointer.
      child_console = &*console;
      if (!port::at_program_end(record_the_end)) _exit(98);
      dberror(c.err_msg, c.err_code, d, &di, 0, c.index_num);
      _exit(97);  // dberror returned
    }
    int status = 0;
    // A child ended by a signal has no exit code and gives -1, so a crash cannot pass for code 10.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  db_layout d[1] = {};
  MYDBINFO di = pool_info(1, 12);
};

class ReportTest : public DberrorTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, ShowsTheBannerLogsTheEntryAndEndsWithCode10) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(report_in_child(c), 10);
  EXPECT_EQ(dir.read_file("banner"), c.banner + kBannerTail);
  EXPECT_EQ(dir.read_file("dberror.log"), c.entry);
  EXPECT_EQ(dir.read_file("ended"), "clears 1 keys 1\n");  // end-of-program actions ran
}

// With index -1 the banner has no index line, while the log entry keeps the field and prints "-1
// (none)". The second error code is the lowest 32-bit value, written as a subtraction because
// 2147483648 does not fit an int; it must be printed with all its digits.
INSTANTIATE_TEST_SUITE_P(
    Dberror, ReportTest,
    testing::Values(
        ReportCase{"WithAnIndex", "DBGET error in d4seek", -1, 0,
                   kBannerRule + "\n###              DATABASE ERROR OCCURED!!!!!!\n"
                                 "### DBGET error in d4seek -1\n"
                                 "### file = 0 KEYS num_files = 1\n"
                                 "### index = 0 KEYS1\n",
                   kEntryRule + "\nDB ERROR ENCOUNTERED - IN DBERROR\n"
                                "DBGET error in d4seek -1\n"
                                "File = 0 KEYS  index = 0 KEYS1\n"
                                "### index = 0 KEYS1\n" +
                       kEntryRule + "\n"},
        ReportCase{"WithoutAnIndex", "DBOPEN - Error opening database file", -2147483647 - 1, -1,
                   kBannerRule + "\n###              DATABASE ERROR OCCURED!!!!!!\n"
                                 "### DBOPEN - Error opening database file -2147483648\n"
                                 "### file = 0 KEYS num_files = 1\n",
                   kEntryRule + "\nDB ERROR ENCOUNTERED - IN DBERROR\n"
                                "DBOPEN - Error opening database file -2147483648\n"
                                "File = 0 KEYS  index = -1 (none)\n" +
                       kEntryRule + "\n"}),
    access_testing::CaseName());

TEST_F(DberrorTest, TwoRunsLeaveTwoEntriesInTurn) {
  const ReportCase first{"", "DBCLOSE - Error closing index file", -1, 0, "", ""};
  const ReportCase second{"", "DBOPEN err in d4select ", 7, -1, "", ""};
  ASSERT_EQ(report_in_child(first), 10);
  ASSERT_EQ(report_in_child(second), 10);
  // The whole file is compared, so the second run must append: two entries, each between its own
  // pair of rules.
  EXPECT_EQ(dir.read_file("dberror.log"),
            kEntryRule + "\nDB ERROR ENCOUNTERED - IN DBERROR\n"
                         "DBCLOSE - Error closing index file -1\n"
                         "File = 0 KEYS  index = 0 KEYS1\n"
                         "### index = 0 KEYS1\n" +
                kEntryRule + "\n" + kEntryRule +
                "\nDB ERROR ENCOUNTERED - IN DBERROR\n"
                "DBOPEN err in d4select  7\n"
                "File = 0 KEYS  index = -1 (none)\n" +
                kEntryRule + "\n");
}

TEST_F(DberrorTest, TheProgramsOwnCleanLogNameIsUsedElseDberrorLog) {
  const ReportCase c{"", "DBGET error in d4go", -1, -1, "", ""};
  // Empty, a control character and a byte outside ASCII all lead to dberror.log; "run.log" is used
  // as it stands. The first pair spells out its type because the list takes its element type from
  // it.
  for (const auto& [name, used] : {std::pair<const char*, const char*>{"", "dberror.log"},
                                   {"run.log", "run.log"},
                                   {"tab\tname", "dberror.log"},
                                   {"caf\xe9.log", "dberror.log"}}) {
    SCOPED_TRACE(name);
    // Set in the parent; the forked child inherits the value.
    std::snprintf(logfile_name, sizeof logfile_name, "%s", name);
    ASSERT_EQ(report_in_child(c), 10);
    EXPECT_NE(dir.read_file(used).find("DBGET error in d4go -1\n"), std::string::npos);
    // Three of the names share dberror.log, so without this a later round could find the line left
    // by an earlier one.
    std::remove(used);
  }
}

TEST_F(DberrorTest, ALogThatCannotBeOpenedClosesAllAndReturns) {
  create_files(d[0], false, true);  // left open in the engine
  // Undoes the clearing in the DberrorTest constructor.
  make_log_unopenable();
  const std::string out =
      output_of([&] { dberror("DBGET error in d4skip", -1, d, &di, 0, 0); });
  EXPECT_TRUE(out.ends_with(kBannerTail + "Error opening database log file nolog\n")) << out;
  EXPECT_EQ(console->screen_clears, 1);
  EXPECT_EQ(console->keys_awaited, 1);
  // The negative count shows that dberror closed the database that create_files left open. The
  // capture keeps anything the engine prints about it out of the test's output.
  output_of([] { EXPECT_LT(d4reccount(), 0); });  // no database is open any more
}

}  // namespace
