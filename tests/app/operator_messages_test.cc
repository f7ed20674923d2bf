// What the operator at the terminal sees while the report goes to a file:
// every failure message and key prompt also on standard error, the key waits
// on the terminal, the progress line, the warnings, and --help and
// --version. The report itself stays as it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/expected_messages.h"
#include "tests/app/user_record.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using app_testing::kAreaCodeMessage;
using app_testing::kUsage;
using testing_support::Outcome;
using testing_support::ProgramRun;
using testing_support::RunningProgram;
using testing_support::Stream;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kKeyPrompt = " After writing down the above information, key any key to continue\n";

class OperatorMessages : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(bbs_); }

  void write_users(int count) {
    std::string file;
    for (int i = 0; i < count; ++i) {
      app_testing::TestUser user;
      user.userid = "U" + std::to_string(i);
      user.name = "Name " + std::to_string(i % 7);
      file += app_testing::user_record(user);
    }
    std::ofstream(bbs_ / "userlog.bbs", std::ios::binary) << file;
  }

  // twofold `args` with its report to a file and standard error as given.
  Outcome run(const std::vector<std::string>& args, Stream err = Stream::kPipe,
              const testing_support::Watcher& watcher = nullptr) {
    ProgramRun run;
    run.program = testing_support::twofold_program();
    run.args = args;
    run.folder = bbs_;
    run.out = Stream::kFile;
    run.out_file = dir_.path() / "report";
    run.err = err;
    run.watcher = watcher;
    return testing_support::run_program(run);
  }

  testing_support::TempDir dir_;
  fs::path bbs_ = dir_.path() / "bbs";
};

// Each failure that ends a run before its report, with the report's text and
// the copy on standard error.
TEST_F(OperatorMessages, FailuresBeforeTheReportAlsoGoToStandardError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const fs::path& bbs);
    int status;
    std::string out;
    std::string err;
  };
  const std::string folder = fs::canonical(bbs_).string();
  const Case cases[] = {
      {"usage", {"x"}, [](const fs::path&) {}, 2, kUsage, kUsage},
      {"area code", {"n"}, [](const fs::path&) {}, 2, kAreaCodeMessage, kAreaCodeMessage},
      {"unknown option", {"--bogus", "r"}, [](const fs::path&) {}, 2, kUsage,
       "twofold: unknown option '--bogus'\n" + kUsage},
      {"no user file", {"r"}, [](const fs::path&) {}, 1, "Error opening userlog.bbs\n",
       "Error opening userlog.bbs in " + folder + ": No such file or directory\n"},
      {"user file a folder", {"r"}, [](const fs::path& bbs) { fs::create_directory(bbs / "USERLOG.BBS"); }, 1,
       "Error opening userlog.bbs\n", "Error opening userlog.bbs in " + folder + ": Is a directory\n"},
      {"schema",
       {"a"},
       [](const fs::path& bbs) {
         std::ofstream(bbs / "userlog.bbs", std::ios::binary) << std::string(512, '\0');
         std::ofstream(bbs / "keyl.d") << "no schema here\n";
       },
       1,
       "ERROR - keyl.d has no BEGIN SCHEMA statement\nError in dblaylod, ret_code = -3\n",
       "ERROR - keyl.d has no BEGIN SCHEMA statement\nError in dblaylod, ret_code = -3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bbs_);
    fs::create_directory(bbs_);
    c.prepare(bbs_);
    const Outcome outcome = run(c.args);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

// The data file cannot be made (a folder has its name): the engine's
// messages, the database error banner and their key prompts, on standard
// error as in the report; without a terminal nothing waits.
TEST_F(OperatorMessages, EngineErrorsAndTheBannerAlsoGoToStandardError) {
  write_users(3);
  fs::create_directory(bbs_ / "KEYS.DBF");
  const Outcome outcome = run({"n", "216"});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 10);
  for (const std::string& part : {std::string("Engine error 110 in d4create, file KEYS.DBF"),
                                  std::string("Hit any key to continue\n"),
                                  std::string("###              DATABASE ERROR OCCURED!!!!!!\n"
                                              "### DBOPEN - Error opening database file -1\n"),
                                  kKeyPrompt}) {
    EXPECT_TRUE(holds(outcome.out, part)) << part << " in\n" << outcome.out;
    EXPECT_TRUE(holds(outcome.err, part)) << part << " in\n" << outcome.err;
  }
  // The run's notes are the report's alone.
  EXPECT_FALSE(holds(outcome.err, "Twofold")) << outcome.err;
  EXPECT_FALSE(holds(outcome.err, "Creating index")) << outcome.err;
}

// The same failure with the operator at a terminal: each prompt is on the
// terminal before the program waits for its key, and the run goes on with
// every key. A wait without its prompt gets a key after a second, so that
// the test fails rather than hangs.
TEST_F(OperatorMessages, KeyPromptsReachTheTerminalBeforeEachWait) {
  write_users(3);
  fs::create_directory(bbs_ / "KEYS.DBF");
  const auto prompt_count = [](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("any key to continue", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  std::size_t keys_typed = 0;
  int waits_without_prompt = 0;
  auto waiting_since = std::chrono::steady_clock::time_point::max();
  const Outcome outcome = run({"n", "216"}, Stream::kTerminal, [&](RunningProgram& program) {
    if (!program.waits_for_key()) {
      waiting_since = std::chrono::steady_clock::time_point::max();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    waiting_since = std::min(waiting_since, now);
    // The prompt may still be on its way from the terminal.
    const bool prompted = prompt_count(program.terminal_text) > keys_typed;
    if (!prompted && now - waiting_since < std::chrono::seconds(1)) return true;
    if (!prompted) ++waits_without_prompt;
    ++keys_typed;
    program.type("x");
    waiting_since = std::chrono::steady_clock::time_point::max();
    return true;
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 10);
  EXPECT_EQ(waits_without_prompt, 0) << outcome.terminal;
  EXPECT_EQ(keys_typed, prompt_count(outcome.out)) << outcome.terminal;
  EXPECT_GE(keys_typed, 2u);
  EXPECT_TRUE(holds(outcome.terminal, "\033[2J")) << "the screen is cleared for the banner";
  EXPECT_TRUE(holds(outcome.terminal, "DATABASE ERROR OCCURED!!!!!!")) << outcome.terminal;
}

// Standard output on a terminal: the operator sees the messages there, and
// standard error gets no second copy; nor does it when it is standard
// output's own file (2>&1).
TEST_F(OperatorMessages, NoSecondCopyWhereTheOperatorSeesTheFirst) {
  ProgramRun on_terminal;
  on_terminal.program = testing_support::twofold_program();
  on_terminal.args = {"x"};
  on_terminal.folder = bbs_;
  on_terminal.out = Stream::kTerminal;
  const Outcome shown = testing_support::run_program(on_terminal);
  EXPECT_EQ(shown.status, 2);
  EXPECT_TRUE(holds(shown.terminal, "Usage: TWOFOLD dup_item [area_code] [start_rec]")) << shown.terminal;
  EXPECT_EQ(shown.err, "");

  const Outcome together = run({"n"}, Stream::kAsOutput);
  EXPECT_EQ(together.status, 2);
  EXPECT_EQ(together.out, kAreaCodeMessage);
}

TEST_F(OperatorMessages, HelpAndVersion) {
  const Outcome help = run({"--help"});
  EXPECT_TRUE(help.exited);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "twofold 1.0.0\n");
  EXPECT_EQ(version.err, "");
}

// An area code that is not three digits runs as its first three characters
// do, and says so on standard error only.
TEST_F(OperatorMessages, WarningsLeaveTheReportAsTheRulesMakeIt) {
  write_users(20);
  const Outcome plain = run({"n", "216", "0"});
  const Outcome warned = run({"n", "2165", "0x"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, plain.out);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(warned.err,
            "twofold: warning: the area code '2165' is not three digits; using '216'\n"
            "twofold: warning: the start record '0x' is not a number; starting at record 0\n");
}

// With standard error on a terminal and the report in a file: one line that
// rewrites itself, erased at the end, and a report byte for byte as without.
TEST_F(OperatorMessages, ProgressLineOnTheTerminalOnly) {
  testing_support::make_user_file(bbs_ / "userlog.bbs", 5000);
  const Outcome without_terminal = run({"n", "216"});
  EXPECT_EQ(without_terminal.err, "");
  const Outcome with_line = run({"n", "216"}, Stream::kTerminal);
  EXPECT_EQ(with_line.status, 0);
  EXPECT_EQ(with_line.out, without_terminal.out);
  const std::string& line = with_line.terminal;
  EXPECT_EQ(line.rfind("\rtwofold: 0 of 5000 users read (0%)\033[K", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "\r\033[K") << "the line is erased at the end";
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  const Outcome turned_off = run({"--no-progress", "n", "216"}, Stream::kTerminal);
  EXPECT_EQ(turned_off.out, without_terminal.out);
  EXPECT_EQ(turned_off.terminal, "");
}

}  // namespace
