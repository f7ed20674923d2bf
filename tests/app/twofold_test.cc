// The built twofold program, end to end, on small user files: every output
// compared whole, and the exit status of every ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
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
using app_testing::TestUser;
using testing_support::Outcome;
using testing_support::read_file;
using testing_support::RunningProgram;
using app_testing::user_file;
using app_testing::user_record;

std::string format(const char* pattern, auto... values) {
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, values...)), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, values...);
  return text;
}

// A schema file line of one field: marker, name, type, length, decimals.
std::string field_line(char marker, const std::string& name, const std::string& type, int length) {
  std::string line(46, ' ');
  line[0] = marker;
  line.replace(1, name.size(), name);
  line.replace(25, type.size(), type);
  line.replace(39, 3, format("%3d", length));
  line[45] = '0';
  return line + "\n";
}

std::string schema(const std::string& db_name, const std::string& fields) {
  return "BEGIN SCHEMA\n 1. " + db_name + "\n" + fields + "END SCHEMA\n";
}

const std::string kChar = "char        ";
const std::string kNumeric = "numeric i   ";

const std::string kStars(64, '*');

// The banner and the creation lines of the work files of `item`.
std::string start_of_run(char item) {
  const std::string db = item == 'p' || item == 'n' ? "KEYS" : "KEYL";
  return "     Twofold\n\nCreating file " + db + "\nCreating index " + db + "1\n";
}

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

std::string padded_id(const std::string& id) { return padded(id, 50); }

// A key as the work file gives it back: blank-filled to the key field's width.
std::string short_key(const std::string& key) { return padded(key, 12); }
std::string long_key(const std::string& key) { return padded(key, 40); }

std::string progress(int user_num, const std::string& id) {
  return format("Loading user %d %s\n", user_num, padded_id(id).c_str());
}

std::string summary(int scanned, int deleted) {
  return "Done loading items, checking for duplicates\n" +
         format("%d users were scanned\n%d users were marked for deletion\n", scanned, deleted) +
         "NOW SCANNING FOR DUPLICATES!\n";
}

std::string last_line(int count) { return format("%d users had duplications\n", count); }

// The detail block of `user` at record `rec`, its phone shown as `phone`.
std::string block(int rec, const TestUser& user, const std::string& phone) {
  std::string text = format("Record: %4d   %s\n", rec, padded_id(user.userid).c_str());
  text += format("Password: ********   Priv: %2d   Logons: %4d  Last on: %02d%02d%02d\n",
                 user.sec_level, user.times_on, user.date[2], user.date[0], user.date[1]);
  text += "Phone#: " + phone + "  Real name (country): " + user.name + "\n" + user.address1 + "\n";
  if (!user.address2.empty()) text += user.address2 + "\n";
  return text + user.city + " " + user.state + " " + user.zip + "\n";
}

std::string pair(int later, int earlier, const std::string& key, const std::string& later_block,
                 const std::string& earlier_block) {
  return format("User %d and %d both had %s\n", later, earlier, key.c_str()) + later_block +
         std::string(50, '-') + "\n" + earlier_block + kStars + "\n" + kStars + "\n";
}

TestUser user(const std::string& id, const std::string& name) {
  TestUser u;
  u.userid = id;
  u.name = name;
  return u;
}

class Twofold : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(bbs_); }

  void write_users(const std::string& bytes, const std::string& name = "userlog.bbs") {
    std::ofstream(bbs_ / name, std::ios::binary) << bytes;
  }

  // Runs twofold in the board's folder with its report to a file, as
  // `twofold ... >report` would; standard error is kept apart.
  Outcome run(const std::vector<std::string>& args,
              const testing_support::Watcher& watcher = nullptr) {
    testing_support::ProgramRun run;
    run.program = testing_support::twofold_program();
    run.args = args;
    run.folder = bbs_;
    run.out = testing_support::Stream::kFile;
    run.out_file = dir_.path() / "report";
    run.watcher = watcher;
    return testing_support::run_program(run);
  }

  std::vector<std::string> work_files() const { return testing_support::work_files(bbs_); }

  void write_schema(const std::string& name, const std::string& text) {
    std::ofstream(bbs_ / name) << text;
  }

  testing_support::TempDir dir_;
  fs::path bbs_ = dir_.path() / "bbs";
};

void expect_exit(const Outcome& outcome, int status) {
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, status);
}

TEST_F(Twofold, CommandLinesThatDoNoWork) {
  write_users(user_record({}));
  struct Case {
    std::vector<std::string> args;
    const std::string& out;
  };
  const Case cases[] = {
      {{}, kUsage}, {{""}, kUsage}, {{"x", "216"}, kUsage}, {{"?"}, kUsage},
      {{"n"}, kAreaCodeMessage}, {{"Number"}, kAreaCodeMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : "first argument '" + c.args[0] + "'");
    const Outcome outcome = run(c.args);
    expect_exit(outcome, 2);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_TRUE(work_files().empty());
  }
}

// Three users share a phone number written three ways; the middle one of
// the group is printed in both pairs.
TEST_F(Twofold, ThreeUsersSharingAPhoneNumber) {
  TestUser first = user("FIRST", "Ann One");
  first.phone = "(216) 555-1234";
  TestUser other = user("OTHER", "Bob Two");
  other.phone = "216-555-9999";
  TestUser second = user("SECOND", "Ann One");
  second.phone = "555-1234";
  second.address2 = "Apt 4B";
  TestUser third = user("THIRD", "Ann Three");
  third.phone = "216.555.1234";
  write_users(user_file({first, other, second, third}));

  const Outcome outcome = run({"n", "216"});
  expect_exit(outcome, 0);
  const std::string expected =
      "     Twofold\n"
      "\n"
      "Creating file KEYS\n"
      "Creating index KEYS1\n"
      "Loading user 0 FIRST                                             \n"
      "Done loading items, checking for duplicates\n"
      "4 users were scanned\n"
      "0 users were marked for deletion\n"
      "NOW SCANNING FOR DUPLICATES!\n"
      "User 2 and 0 both had 216-555-1234\n"
      "Record:    2   SECOND                                            \n"
      "Password: ********   Priv: 10   Logons:    5  Last on: 930102\n"
      "Phone#: 216-555-1234  Real name (country): Ann One\n"
      "1 Main St\n"
      "Apt 4B\n"
      "Cleveland OH 44101\n"
      "--------------------------------------------------\n"
      "Record:    0   FIRST                                             \n"
      "Password: ********   Priv: 10   Logons:    5  Last on: 930102\n"
      "Phone#: 216-555-1234  Real name (country): Ann One\n"
      "1 Main St\n"
      "Cleveland OH 44101\n"
      "****************************************************************\n"
      "****************************************************************\n"
      "User 3 and 2 both had 216-555-1234\n"
      "Record:    3   THIRD                                             \n"
      "Password: ********   Priv: 10   Logons:    5  Last on: 930102\n"
      "Phone#: 216-555-1234  Real name (country): Ann Three\n"
      "1 Main St\n"
      "Cleveland OH 44101\n"
      "--------------------------------------------------\n"
      "Record:    2   SECOND                                            \n"
      "Password: ********   Priv: 10   Logons:    5  Last on: 930102\n"
      "Phone#: 216-555-1234  Real name (country): Ann One\n"
      "1 Main St\n"
      "Apt 4B\n"
      "Cleveland OH 44101\n"
      "****************************************************************\n"
      "****************************************************************\n"
      "4 users had duplications\n";
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(work_files().size(), 2u);  // the work files stay after a phone run
}

// Each item letter keys on its own field; only the first character counts.
TEST_F(Twofold, EachItemKeysOnItsField) {
  TestUser a = user("A", "Same Name");
  a.password = "pw1";
  a.phone = "216-555-0001";
  a.address1 = "9 Elm St";
  TestUser b = user("B", "Same Name");
  b.password = "pw1";
  b.phone = "216-555-0001";
  b.address1 = "9 Elm St";
  write_users(user_file({a, b}));
  struct Case {
    std::vector<std::string> args;
    char item;
    std::string key;
  };
  const Case cases[] = {
      {{"phone"}, 'p', "********"},       {{"P", "216"}, 'p', "********"},
      {{"N", "216"}, 'n', "216-555-0001"}, {{"number", "216"}, 'n', "216-555-0001"},
      {{"a"}, 'a', long_key("9 Elm St")}, {{"Address"}, 'a', long_key("9 Elm St")},
      {{"r"}, 'r', long_key("Same Name")}, {{"real"}, 'r', long_key("Same Name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome outcome = run(c.args);
    expect_exit(outcome, 0);
    EXPECT_EQ(outcome.out, start_of_run(c.item) + progress(0, "A") + summary(2, 0) +
                               pair(1, 0, c.key, block(1, b, "216-555-0001"),
                                    block(0, a, "216-555-0001")) +
                               last_line(2));
  }
}

// The area code: absent, cut to three characters, one letter; it shapes the
// phone numbers of the blocks in every mode.
TEST_F(Twofold, AreaCodeShapesSevenDigitNumbers) {
  TestUser a = user("A", "Twin");
  a.phone = "555-1234";
  TestUser b = user("B", "Twin");
  b.phone = "555-1234";
  write_users(user_file({a, b}));
  struct Case {
    std::vector<std::string> args;
    char item;
    std::string key;
    std::string phone;
  };
  const Case cases[] = {
      {{"n", "2165"}, 'n', "216-555-1234", "216-555-1234"},
      {{"n", "21"}, 'n', short_key("555-1234"), "555-1234"},
      {{"r"}, 'r', long_key("Twin"), "555-1234"},
      {{"r", "x"}, 'r', long_key("Twin"), "555-1234"},
      {{"r", "419"}, 'r', long_key("Twin"), "419-555-1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Outcome outcome = run(c.args);
    expect_exit(outcome, 0);
    EXPECT_EQ(outcome.out, start_of_run(c.item) + progress(0, "A") + summary(2, 0) +
                               pair(1, 0, c.key, block(1, b, c.phone), block(0, a, c.phone)) +
                               last_line(2));
  }
}

TEST_F(Twofold, StartRecord) {
  std::string file;
  for (int i = 0; i < 3; ++i) file += user_record(user("U" + std::to_string(i), "Same"));
  write_users(file);
  struct Case {
    std::string start;
    int first;  // first record loaded, -1 for none
  };
  const Case cases[] = {{"abc", 0}, {"2", 2}, {" +1", 1}, {"-1", -1}, {"3", -1}, {"99999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + c.start);
    const Outcome outcome = run({"r", "x", c.start});
    expect_exit(outcome, 0);
    std::string expected = start_of_run('r');
    if (c.first == 0) expected += progress(0, "U0");
    const int scanned = c.first < 0 ? 0 : 3 - c.first;
    expected += summary(scanned, 0);
    int count = 0;
    for (int later = c.first + 1; c.first >= 0 && later < 3; ++later, count += 2) {
      expected += pair(later, later - 1, long_key("Same"), block(later, user("U" + std::to_string(later), "Same"), "216-555-0000"),
                       block(later - 1, user("U" + std::to_string(later - 1), "Same"), "216-555-0000"));
    }
    EXPECT_EQ(outcome.out, expected + last_line(count));
  }
}

// A start record above 32767 starts at that very record; its position lies
// where a 16-bit number could not reach.
TEST_F(Twofold, StartRecordAbove32767) {
  constexpr int kStart = 40000;
  {
    std::ofstream out(bbs_ / "userlog.bbs", std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kStart) * 512);
    out << user_record(user("FAR", "Far Away"));
  }
  const Outcome outcome = run({"r", "216", std::to_string(kStart)});
  expect_exit(outcome, 0);
  EXPECT_EQ(outcome.out, start_of_run('r') + progress(kStart, "FAR") + summary(1, 0) + last_line(0));
}

// Progress every 100 records, none for a deleted user; the end flag ends the
// users even with records behind it.
TEST_F(Twofold, ProgressDeletedUsersAndTheEndFlag) {
  std::string file;
  for (int i = 0; i < 203; ++i) {
    TestUser u = user("U" + std::to_string(i), "Name " + std::to_string(i));
    if (i == 100 || i == 150) u.flag = 64;
    if (i == 201) u.flag = 128;
    file += user_record(u);
  }
  write_users(file);
  const Outcome outcome = run({"r"});
  expect_exit(outcome, 0);
  EXPECT_EQ(outcome.out, start_of_run('r') + progress(0, "U0") + progress(200, "U200") +
                             summary(201, 2) + last_line(0));
}

// Deleted users are not stored, so they pair with no one.
TEST_F(Twofold, DeletedUsersAreNotReported) {
  TestUser a = user("A", "Same");
  TestUser gone = user("GONE", "Same");
  gone.flag = 64 | 1;  // other bits do not matter
  write_users(user_file({a, gone}));
  const Outcome outcome = run({"r"});
  expect_exit(outcome, 0);
  EXPECT_EQ(outcome.out, start_of_run('r') + progress(0, "A") + summary(2, 1) + last_line(0));
}

// A last record cut short after its flag byte is read as far as it goes; one
// cut before it is the end of the users.
TEST_F(Twofold, TruncatedLastRecord) {
  TestUser a = user("A", "");
  a.address1 = "";
  TestUser b = user("B", "");
  const std::string whole = user_record(a);
  struct Case {
    std::size_t cut;
    int scanned;
  };
  for (const Case c : {Case{75, 2}, Case{72, 1}}) {
    SCOPED_TRACE(c.cut);
    write_users(whole + user_record(b).substr(0, c.cut));
    const Outcome outcome = run({"a"});
    expect_exit(outcome, 0);
    EXPECT_EQ(outcome.out, start_of_run('a') + progress(0, "A") + summary(c.scanned, 0) + last_line(0));
  }
}

// Blank keys never pair, keys differing in case are not equal, and a phone
// number longer than 12 characters is keyed on its first 12.
TEST_F(Twofold, WhatMakesKeysEqual) {
  std::vector<TestUser> users;
  const char* phones[] = {"", "", "   ", "   ", "abc", "ABC", "1-216-555-1234", "1-216-555-1299"};
  for (int i = 0; i < 8; ++i) {
    users.push_back(user("U" + std::to_string(i), "N"));
    users.back().phone = phones[i];
  }
  std::string file;
  for (const TestUser& u : users) file += user_record(u);
  write_users(file);
  const Outcome outcome = run({"n", "216"});
  expect_exit(outcome, 0);
  EXPECT_EQ(outcome.out, start_of_run('n') + progress(0, "U0") + summary(8, 0) +
                             pair(7, 6, "1-216-555-12", block(7, users[7], "1-216-555-1299"),
                                  block(6, users[6], "1-216-555-1234")) +
                             last_line(2));
}

TEST_F(Twofold, FindsTheUserFileInAnyCase) {
  const std::string users = user_file({user("A", "Same"), user("B", "Same")});
  for (const char* name : {"USERLOG.BBS", "UserLog.Bbs"}) {
    SCOPED_TRACE(name);
    fs::remove_all(bbs_);
    fs::create_directory(bbs_);
    write_users(users, name);
    const Outcome outcome = run({"r"});
    expect_exit(outcome, 0);
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - last_line(2).size()), last_line(2));
  }
}

TEST_F(Twofold, FailuresBeforeTheWorkFiles) {
  const Outcome missing = run({"r"});
  expect_exit(missing, 1);
  EXPECT_EQ(missing.out, "Error opening userlog.bbs\n");
  fs::create_directory(bbs_ / "USERLOG.BBS");  // a folder is no user file
  const Outcome folder = run({"r"});
  expect_exit(folder, 1);
  EXPECT_EQ(folder.out, "Error opening userlog.bbs\n");
  fs::remove(bbs_ / "USERLOG.BBS");
  EXPECT_TRUE(work_files().empty());

  write_users(user_record({}));
  write_schema("keyl.d", "no schema here\n");
  const Outcome bad_schema = run({"a"});
  expect_exit(bad_schema, 1);
  EXPECT_EQ(bad_schema.out,
            "ERROR - keyl.d has no BEGIN SCHEMA statement\nError in dblaylod, ret_code = -3\n");
  EXPECT_TRUE(work_files().empty());
}

// A schema file in the board's folder is used before the shipped one.
TEST_F(Twofold, SchemaInTheCurrentFolderComesFirst) {
  write_users(user_file({user("A", "Same"), user("B", "Same")}));
  write_schema("keyl.d", schema("OWNKEYS", field_line('*', "thekey", kChar, 40) +
                                               field_line(' ', "usernum", kNumeric, 9)));
  const Outcome outcome = run({"r"});
  expect_exit(outcome, 0);
  EXPECT_EQ(outcome.out.substr(0, 60),
            "     Twofold\n\nCreating file OWNKEYS\nCreating index OWNKEYS1\n");
}

// Password mode: keyed hashes pair exactly the users whose passwords are
// equal as stored text; no password is printed and no work file stays.
TEST_F(Twofold, PasswordRun) {
  std::vector<TestUser> users;
  const std::string passwords[] = {"hunter2", "blank", "HUNTER2", "hunter2", "   ",
                                   "   ",     "",      std::string("hunter2\x01", 8)};
  for (int i = 0; i < 8; ++i) {
    users.push_back(user("U" + std::to_string(i), "N" + std::to_string(i)));
    users.back().password = passwords[i];
  }
  std::string file;
  for (const TestUser& u : users) file += user_record(u);
  write_users(file);
  const Outcome outcome = run({"p"});
  expect_exit(outcome, 0);
  const std::string phone = "216-555-0000";
  EXPECT_EQ(outcome.out, start_of_run('p') + progress(0, "U0") + summary(8, 0) +
                             pair(3, 0, "********", block(3, users[3], phone), block(0, users[0], phone)) +
                             pair(7, 3, "********", block(7, users[7], phone), block(3, users[3], phone)) +
                             last_line(4));
  EXPECT_EQ(outcome.out.find("hunter"), std::string::npos);
  EXPECT_TRUE(work_files().empty());
}

// The database error report ends the run with 10; in password mode the work
// files go all the same. A database with nine indexes is one the pool
// refuses once ten files are open: at the second store.
TEST_F(Twofold, DatabaseErrorEndsWithTen) {
  write_users(user_file({user("A", "N"), user("B", "N")}));
  std::string fields = field_line('*', "thekey", kChar, 12);
  for (int i = 1; i < 9; ++i) fields += field_line('*', "key" + std::to_string(i), kChar, 1);
  write_schema("keys.d", schema("KEYS", fields + field_line(' ', "usernum", kNumeric, 9)));
  for (const char* item : {"n", "p"}) {
    SCOPED_TRACE(item);
    const Outcome outcome = run({item, "216"});
    expect_exit(outcome, 10);
    EXPECT_NE(outcome.out.find("DATABASE ERROR OCCURED!!!!!!"), std::string::npos);
    EXPECT_EQ(work_files().empty(), std::string(item) == "p");
  }
}

// A failed store ends the run at once with 1: a record-number field too
// narrow for record 10.
TEST_F(Twofold, FailedStoreEndsTheRun) {
  std::string file;
  for (int i = 0; i < 11; ++i) file += user_record(user("U" + std::to_string(i), "N"));
  write_users(file);
  write_schema("keyl.d", schema("KEYL", field_line('*', "thekey", kChar, 40) +
                                            field_line(' ', "usernum", kNumeric, 1)));
  const Outcome outcome = run({"r"});
  expect_exit(outcome, 1);
  const std::string tail = "Error in DBPUT of KEYS.DBF user number 10 item N\n";
  ASSERT_GE(outcome.out.size(), tail.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail);
  EXPECT_EQ(outcome.out.find("users were scanned"), std::string::npos);
}

// A stop signal during the load of a password run: the work files,
// owner-only and free of passwords while they exist, are gone afterwards;
// the run ends by the signal with what it printed written out.
TEST_F(Twofold, PasswordRunStoppedBySignal) {
  std::string block_of_users;
  for (int i = 0; i < 100; ++i) {
    TestUser u = user("U" + std::to_string(i), "N");
    u.password = "hunter" + std::to_string(i);
    block_of_users += user_record(u);
  }
  std::string file;
  file.reserve(2000 * block_of_users.size());
  for (int i = 0; i < 2000; ++i) file += block_of_users;
  write_users(file);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    bool stopped = false;
    mode_t mode = 0777;
    std::string work_file;
    const Outcome outcome = run({"p"}, [&](RunningProgram& program) {
      struct stat data {};
      const fs::path dbf = bbs_ / "KEYS.DBF";
      if (stat(dbf.c_str(), &data) != 0 || data.st_size < 20000) return true;
      mode = data.st_mode & 0777;
      work_file = read_file(dbf);
      kill(program.pid, signal_number);
      stopped = true;
      return false;
    });
    ASSERT_TRUE(stopped) << "the load ended before it could be stopped";
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, signal_number);
    EXPECT_EQ(mode, 0600u);
    EXPECT_GE(work_file.size(), 20000u);
    EXPECT_EQ(work_file.find("hunter"), std::string::npos);
    EXPECT_TRUE(work_files().empty());
    EXPECT_EQ(outcome.out.rfind(start_of_run('p') + progress(0, "U0"), 0), 0u)
        << outcome.out.substr(0, 200);
  }
}

}  // namespace

namespace {

// The sample generator: the same seed gives the same file, and the end flag
// stops the reader right after the users asked for.
TEST_F(Twofold, SampleUserFile) {
  const auto make = [&](const std::string& name, const std::string& options) {
    const std::string command =
        testing_support::mkuserlog_program() + " --users 1000 " + options + " -o " + (bbs_ / name).string();
    return std::system(command.c_str());
  };
  ASSERT_EQ(make("userlog.bbs", "--seed 9 --end-flag"), 0);
  ASSERT_EQ(make("again.bbs", "--seed 9 --end-flag"), 0);
  const std::string bytes = read_file(bbs_ / "userlog.bbs");
  const std::string again = read_file(bbs_ / "again.bbs");
  EXPECT_EQ(bytes.size(), 1004u * 512);
  EXPECT_TRUE(bytes == again);

  const Outcome outcome = run({"n", "216"});
  expect_exit(outcome, 0);
  EXPECT_NE(outcome.out.find("\n1000 users were scanned\n"), std::string::npos);
  int deleted = 0, duplications = 0;
  const std::size_t at = outcome.out.find("users were marked for deletion");
  ASSERT_NE(at, std::string::npos);
  std::sscanf(outcome.out.c_str() + outcome.out.rfind('\n', at) + 1, "%d", &deleted);
  std::sscanf(outcome.out.c_str() + outcome.out.rfind('\n', outcome.out.size() - 2) + 1, "%d",
              &duplications);
  EXPECT_GT(deleted, 0);
  EXPECT_GT(duplications, 0);
}

}  // namespace
