// --format and --fold end to end: the built program on user files made for
// the test, its standard output read back by Python's csv and json modules
// and compared field by field with the fixture; the same groups in the
// report and in both formats; where the notes, the messages and the exit
// statuses go with a format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/expected_messages.h"
#include "tests/app/read_back.h"
#include "tests/app/user_record.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using app_testing::TestUser;
using testing_support::Outcome;
using testing_support::Stream;

// A board of nine users: a phone number written three ways (a group of
// three), blank items, a password group, names with a comma, quotes and a
// leading "=", code page 437 letters (e-acute, u-umlaut, sharp s), a deleted
// user who would join a group, and forms that only --fold pairs.
const TestUser kBoard[] = {
    {.userid = "SYSOP", .password = "Secret", .sec_level = 255, .times_on = 1200, .date = {2, 14, 91},
     .address1 = "12 Main Street", .city = "Gro\xE1heim", .phone = "(216) 555-1234", .name = "Ren\x82 M\x81ller"},
    {.userid = "joe", .password = "secret", .address1 = "12 main st.", .address2 = "Apt 4", .phone = "555-1234",
     .name = "Smith, John \"JJ\""},
    {.userid = "=cmd", .password = "hunter2", .sec_level = 20, .times_on = -1, .address1 = "@home", .city = "+Plus",
     .phone = "216.555.1234", .name = "=SUM(A1)"},
    {.userid = "BLANK", .password = "", .address1 = "", .phone = "", .name = ""},
    {.userid = "SPACES", .password = "   ", .address1 = "   ", .phone = "   ", .name = "   "},
    {.userid = "OTHER", .password = "hunter2", .address1 = "9 Elm St", .phone = "216-555-9999",
     .name = "Smith, John \"JJ\""},
    {.userid = "GONE", .password = "hunter2", .flag = 64, .phone = "216-555-1234", .name = "=SUM(A1)"},
    {.userid = "ALICE", .password = "alice1", .address1 = "1 Elm", .phone = "1-419-555-0000", .name = "=SUM(A1)"},
    {.userid = "BOB", .password = "bob1", .address1 = "2 Elm", .phone = "1-419-555-0000", .name = "JOHN SMITH JJ"},
};

// The board's users as the formats must write them, in the read-back
// listing's form (JSON string contents, non-ASCII as \u escapes).
struct ListedUser {
  int record;
  std::string userid, name, phone, address1, address2, city;
  int security, logons;
  std::string last_on;
};

const ListedUser kListed[] = {
    {0, "SYSOP", R"(Ren\u00e9 M\u00fcller)", "216-555-1234", "12 Main Street", "", R"(Gro\u00dfheim)", 255, 1200,
     "910214"},
    {1, "joe", R"(Smith, John \"JJ\")", "216-555-1234", "12 main st.", "Apt 4", "Cleveland", 10, 5, "930102"},
    {2, "=cmd", "=SUM(A1)", "216-555-1234", "@home", "", "+Plus", 20, -1, "930102"},
    {3, "BLANK", "", "", "", "", "Cleveland", 10, 5, "930102"},
    {4, "SPACES", "", "", "", "", "Cleveland", 10, 5, "930102"},
    {5, "OTHER", R"(Smith, John \"JJ\")", "216-555-9999", "9 Elm St", "", "Cleveland", 10, 5, "930102"},
    {6, "GONE", "=SUM(A1)", "216-555-1234", "1 Main St", "", "Cleveland", 10, 5, "930102"},
    {7, "ALICE", "=SUM(A1)", "1-419-555-0000", "1 Elm", "", "Cleveland", 10, 5, "930102"},
    {8, "BOB", "JOHN SMITH JJ", "1-419-555-0000", "2 Elm", "", "Cleveland", 10, 5, "930102"},
};

// A CSV text as a spreadsheet must get it: a leading = + - @ behind a quote.
std::string guarded(const std::string& text) {
  return !text.empty() && std::string("=+-@").find(text[0]) != std::string::npos ? "'" + text : text;
}

std::string listed_strings(const std::vector<std::string>& texts) {
  std::string line;
  for (const std::string& text : texts) line += (line.empty() ? "\"" : ",\"") + text + "\"";
  return "[" + line + "]";
}

std::string csv_row(int group, const std::string& item, const std::string& key, const ListedUser& u) {
  return listed_strings({std::to_string(group), item, guarded(key), std::to_string(u.record), guarded(u.userid),
                         guarded(u.name), guarded(u.phone), guarded(u.address1), guarded(u.address2),
                         guarded(u.city), "OH", "44101", std::to_string(u.security), std::to_string(u.logons),
                         guarded(u.last_on)});
}

std::string json_user(const ListedUser& u) {
  return "  {\"record\":" + std::to_string(u.record) + ",\"userid\":\"" + u.userid + "\",\"name\":\"" + u.name +
         "\",\"phone\":\"" + u.phone + "\",\"address1\":\"" + u.address1 + "\",\"address2\":\"" + u.address2 +
         "\",\"city\":\"" + u.city + "\",\"state\":\"OH\",\"zip\":\"44101\",\"security\":" +
         std::to_string(u.security) + ",\"logons\":" + std::to_string(u.logons) + ",\"last_on\":\"" + u.last_on +
         "\"}";
}

struct ExpectedGroup {
  std::optional<std::string> key;  // none in password mode
  std::vector<int> records;
};

const std::string kCsvHeader =
    R"(["group","item","key","record","userid","name","phone","address1","address2","city","state","zip",)"
    R"("security","logons","last_on"])";

std::vector<std::string> expected_csv(const std::string& item, const std::vector<ExpectedGroup>& groups) {
  std::vector<std::string> rows = {kCsvHeader};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const int record : groups[g].records) {
      rows.push_back(csv_row(static_cast<int>(g + 1), item, groups[g].key.value_or(""), kListed[record]));
    }
  }
  return rows;
}

std::vector<std::string> expected_json(const std::string& item, const std::vector<ExpectedGroup>& groups) {
  std::vector<std::string> lines;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::string head = "{\"group\":" + std::to_string(g + 1) + ",\"item\":\"" + item + "\"";
    if (groups[g].key) head += ",\"key\":\"" + *groups[g].key + "\"";
    lines.push_back(head + "}");
    for (const int record : groups[g].records) lines.push_back(json_user(kListed[record]));
  }
  return lines;
}

std::vector<std::string> read_back_lines(const std::string& mode, const std::string& bytes) {
  const app_testing::ReadBack read = app_testing::read_back(mode, bytes);
  EXPECT_EQ(read.status, 0) << mode << " of\n" << bytes;
  return read.lines;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DataFormats : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(bbs_); }

  void write_board() {
    std::string file;
    for (const TestUser& user : kBoard) file += app_testing::user_record(user);
    std::ofstream(bbs_ / "userlog.bbs", std::ios::binary) << file;
  }

  // twofold `args` in the board's folder, standard error to a pipe.
  Outcome run(const std::vector<std::string>& args, Stream out = Stream::kPipe) const {
    testing_support::ProgramRun run;
    run.program = testing_support::twofold_program();
    run.args = args;
    run.folder = bbs_;
    run.out = out;
    return testing_support::run_program(run);
  }

  // A complete run: status 0; its standard output.
  std::string data_of(const std::vector<std::string>& args) const {
    const Outcome outcome = run(args);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  }

  testing_support::TempDir dir_;
  fs::path bbs_ = dir_.path() / "bbs";
};

std::vector<std::string> with_format(const std::string& format, std::vector<std::string> args) {
  args.insert(args.begin(), "--format=" + format);
  return args;
}

// Every field of every row and user, for each item, with and without
// --fold (the area code 216 in every mode, for the users' phone numbers):
// the key as stored (folded, cut, without trailing blanks; none in password
// mode), the users as read, no password anywhere.
TEST_F(DataFormats, EveryFieldAsTheBoardHoldsIt) {
  write_board();
  struct Case {
    std::vector<std::string> args;
    std::string item;
    std::vector<ExpectedGroup> groups;
  };
  const Case cases[] = {
      {{"n", "216"}, "phone", {{"1-419-555-00", {7, 8}}, {"216-555-1234", {0, 1, 2}}}},
      {{"p", "216"}, "password", {{std::nullopt, {2, 5}}}},
      {{"a", "216"}, "address", {}},
      {{"r", "216"}, "name", {{"=SUM(A1)", {2, 7}}, {R"(Smith, John \"JJ\")", {1, 5}}}},
      {{"--fold", "n", "216"}, "phone", {{"2165551234", {0, 1, 2}}, {"4195550000", {7, 8}}}},
      {{"--fold", "a", "216"}, "address", {{"12 main st", {0, 1}}}},
      {{"--fold", "r", "216"}, "name", {{"a1 sum", {2, 7}}, {"jj john smith", {1, 5, 8}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string csv = data_of(with_format("csv", c.args));
    EXPECT_EQ(read_back_lines("csv", csv), expected_csv(c.item, c.groups));
    const std::string json = data_of(with_format("json", c.args));
    EXPECT_EQ(read_back_lines("jsonl", json), expected_json(c.item, c.groups));
    for (const std::string& written : {csv, json}) {
      for (const char* password : {"hunter2", "ecret", "SECRET", "HUNTER2"}) {
        EXPECT_FALSE(holds(written, password)) << password << " in\n" << written;
      }
    }
  }
}

// With --fold, passwords that differ only in case pair, in whichever order
// their hashes put the groups; none is shown, folded or not.
TEST_F(DataFormats, FoldedPasswordsPairWithoutBeingShown) {
  write_board();
  const Outcome report = run({"--fold", "p"});
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(holds(report.out, "User 1 and 0 both had ********\n")) << report.out;
  EXPECT_TRUE(holds(report.out, "User 5 and 2 both had ********\n")) << report.out;
  EXPECT_TRUE(holds(report.out, "4 users had duplications\n")) << report.out;
  std::vector<std::string> groups = read_back_lines("csv-groups", data_of({"--fold", "--format=csv", "p"}));
  std::sort(groups.begin(), groups.end());  // in the order of the run's hashes
  EXPECT_EQ(groups, std::vector<std::string>({"0 1", "2 5"}));
  for (const Outcome& outcome : {report, run({"--fold", "--format=json", "p"})}) {
    for (const char* password : {"hunter2", "ecret", "SECRET", "HUNTER2"}) {
      EXPECT_FALSE(holds(outcome.out + outcome.err, password)) << password;
    }
  }
}

// The pair line shows the folded key; the detail blocks show the users as
// read.
TEST_F(DataFormats, FoldedKeysInTheReport) {
  write_board();
  const Outcome phones = run({"--fold", "n", "216"});
  EXPECT_EQ(phones.status, 0);
  EXPECT_TRUE(holds(phones.out, "User 8 and 7 both had 4195550000  \nRecord:    8   BOB")) << phones.out;
  EXPECT_TRUE(holds(phones.out, "Phone#: 1-419-555-0000  Real name (country): JOHN SMITH JJ\n2 Elm\n"));
  const Outcome addresses = run({"--fold", "a"});
  EXPECT_TRUE(holds(addresses.out, "User 1 and 0 both had 12 main st" + std::string(30, ' ') + "\n"))
      << addresses.out;
  EXPECT_TRUE(holds(addresses.out, "\n12 main st.\nApt 4\n")) << addresses.out;
  EXPECT_TRUE(holds(addresses.out, "\n12 Main Street\n")) << addresses.out;
}

// The groups a report chains from its pair lines ("User L and E both had"
// where E ended the pair before, one group; else a new one), each group's
// records in walk order, one line each as the read-back lists them.
std::vector<std::string> report_groups(const std::string& report) {
  std::vector<std::vector<long>> groups;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    long later = 0;
    long earlier = 0;
    if (std::sscanf(line.c_str(), "User %ld and %ld both had", &later, &earlier) != 2) continue;
    if (groups.empty() || groups.back().back() != earlier) groups.push_back({earlier});
    groups.back().push_back(later);
  }
  std::vector<std::string> listed;
  for (const std::vector<long>& records : groups) {
    std::string text;
    for (const long record : records) text += (text.empty() ? "" : " ") + std::to_string(record);
    listed.push_back(text);
  }
  return listed;
}

// What a data run prints on standard error: the report's lines but its pairs.
std::string report_notes(const std::string& report) {
  const std::string scanning = "NOW SCANNING FOR DUPLICATES!\n";
  const std::size_t last_line = report.rfind('\n', report.size() - 2) + 1;
  return report.substr(0, report.find(scanning) + scanning.size()) + report.substr(last_line);
}

// On a sample board of 1,000 users, each item with and without --fold: the
// users of the report's pairs are exactly the CSV rows and the JSON groups,
// group by group; the notes and the summary are the report's, on standard
// error.
TEST_F(DataFormats, TheSameGroupsInAllThreeFormats) {
  testing_support::make_user_file(bbs_ / "userlog.bbs", 1000);
  for (const bool fold : {false, true}) {
    for (const char item : {'p', 'n', 'a', 'r'}) {
      std::vector<std::string> args = testing_support::twofold_arguments(item);
      if (fold) args.insert(args.begin(), "--fold");
      SCOPED_TRACE(::testing::PrintToString(args));
      const Outcome report = run(args);
      const Outcome csv = run(with_format("csv", args));
      const Outcome json = run(with_format("json", args));
      std::vector<std::string> from_report = report_groups(report.out);
      std::vector<std::string> from_csv = read_back_lines("csv-groups", csv.out);
      std::vector<std::string> from_json = read_back_lines("jsonl-groups", json.out);
      ASSERT_GT(from_report.size(), 3u) << "the sample has groups";
      if (item == 'p') {  // the groups come in the order of each run's hashes
        for (auto* groups : {&from_report, &from_csv, &from_json}) std::sort(groups->begin(), groups->end());
      }
      EXPECT_EQ(from_csv, from_report);
      EXPECT_EQ(from_json, from_report);
      for (const Outcome* data : {&csv, &json}) {
        EXPECT_EQ(data->status, 0);
        EXPECT_EQ(data->err, report_notes(report.out));
      }
    }
  }
}

// A board without a single group: a CSV file of the header alone, an empty
// JSON Lines file.
TEST_F(DataFormats, NoGroups) {
  write_board();
  EXPECT_EQ(read_back_lines("csv", data_of({"--format=csv", "a"})), std::vector<std::string>{kCsvHeader});
  EXPECT_EQ(data_of({"--format=json", "a"}), "");
}

// Standard output holds nothing but the data, whichever way the run ends;
// the exit statuses are the report's.
TEST_F(DataFormats, EndsOfARunWithAFormat) {
  const std::string usage = app_testing::kUsage;
  const Outcome no_item = run({"--format=csv", "x"});
  EXPECT_EQ(no_item.status, 2);
  EXPECT_EQ(no_item.out, "");
  EXPECT_EQ(no_item.err, usage);
  const Outcome bad_format = run({"--format=xml", "r"});
  EXPECT_EQ(bad_format.status, 2);
  EXPECT_EQ(bad_format.err, "twofold: unknown format 'xml' for --format (csv or json)\n" + usage);
  const Outcome no_user_file = run({"--format=json", "r"});
  EXPECT_EQ(no_user_file.status, 1);
  EXPECT_EQ(no_user_file.out, "");
  EXPECT_TRUE(holds(no_user_file.err, "Error opening userlog.bbs in ")) << no_user_file.err;

  write_board();
  const Outcome full = run({"--format=csv", "n", "216"}, Stream::kFull);
  EXPECT_TRUE(full.exited);
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(holds(full.err, "twofold: cannot write the report: No space left on device\n")) << full.err;

  fs::create_directory(bbs_ / "KEYL.DBF");  // the work file cannot be made
  const Outcome database_error = run({"--format=json", "r"});
  EXPECT_TRUE(database_error.exited);
  EXPECT_EQ(database_error.status, 10);
  EXPECT_EQ(database_error.out, "");
  EXPECT_TRUE(holds(database_error.err, "DATABASE ERROR OCCURED!!!!!!")) << database_error.err;
}

}  // namespace
