// The CSV and JSON Lines group writers, fed the way the scan feeds them and
// read back by Python's csv and json modules, every field compared.
#include "app/group_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/read_back.h"

namespace {

// N is deduced from the field itself, so each field is checked against its own size. The function
// returns void because gtest's fatal assertions can only be used in a void function.
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  // Strictly less, because the terminator needs a byte too: a field of 13 takes at most 12
  // characters. A failure returns from this function only; user_of carries on with that field
  // still zeroed.
  ASSERT_LT(text.size(), N);
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

// The fixtures fill this by position, and nine text fields stand in a row, so two swapped values
// would compile without a word. The views own nothing; they need to last only through the call to
// user_of.
struct UserFields {
  std::int32_t record;
  std::string_view userid, name, phone, address1, address2, city, state, zip;
  std::int32_t security, logons;
  std::string_view last_on;
};

// A user as the reader leaves one: every field set, the user id padded to
// 50, and a password that no format may show.
USERS user_of(const UserFields& fields) {
  USERS user;
  // Clears whatever the lines below don't set, padding included, so that no test depends on
  // leftover stack bytes.
  std::memset(&user, 0, sizeof user);
  // "SYSOP" gets 45 blanks after it, yet the expected rows show the bare id, so the writer has to
  // trim it. An id longer than 50 would wrap the unsigned subtraction and make the string
  // constructor throw.
  set_text(user.u_userid, std::string(fields.userid) + std::string(50 - fields.userid.size(), ' '));
  set_text(user.u_name, fields.name);
  set_text(user.u_phone, fields.phone);
  set_text(user.u_address1, fields.address1);
  set_text(user.u_address2, fields.address2);
  set_text(user.u_city, fields.city);
  set_text(user.u_state, fields.state);
  set_text(user.u_zip, fields.zip);
  // The password test searches the output for this word, so no other field of a fixture may
  // contain it.
  set_text(user.u_password, "HUSH");
  set_text(user.last_on, fields.last_on);
  user.rec_num = fields.record;
  user.sec_level = fields.security;
  user.times_on = fields.logons;
  return user;
}

// Code page 437 letters (e-acute, u-umlaut, sharp s, AE), a comma and quotes,
// leading = + - @, a control byte, symbols and a trailing no-break space.
const std::vector<USERS> kThreeSharingAPhone = {
    user_of({12, "SYSOP", "Ren\x82 M\x81ller", "216-555-1234", "12 Main Street", "", "Cleveland", "OH",
             "44101", 255, 1200, "910214"}),
    user_of({40, "joe", "Smith, John \"JJ\"", "216-555-1234", "=HYPERLINK(\"http://x\")", "Apt\x01 5",
             "Gro\xE1heim", "NY", "10001", 10, -1, "-1-1-1"}),
    user_of({41, "=cmd", "+Plus", "216-555-1234", "@home", "-5 Dash Rd", "\x9B\xE0\xB0\xFF", "OH",
             "44101", 0, 0, "000000"}),
};
// The commas in this phone number force the CSV writer to quote both the key and the phone column;
// without quotes the row would read back with extra columns.
const std::vector<USERS> kTwoSharingAnElevenDigitPhone = {
    user_of({7, "ALICE", "Alice \x92sir", "1,216,555,9999", "1 Elm", "", "Akron", "OH", "44301", 20, 3,
             "900101"}),
    user_of({9, "BOB", "Bob", "1,216,555,9999", "2 Elm", "", "Akron", "OH", "44301", 20, 4, "900102"}),
};

struct Group {
  std::string key;  // as the walk gives it, blank-padded
  std::vector<USERS> users;
};

struct Written {
  std::string bytes;
  int pieces = 0;  // how many times the sink was called
};

// Feeds `groups` as the scan will, each group begun and its users added; the
// last group is left for finish() to end.
Written write_groups(GroupFormat format, char dup_item, const std::vector<Group>& groups) {
  // The sink appends instead of assigning, since a long output arrives in several pieces. Each
  // piece is copied during the call, so the test never holds on to a view of the writer's buffer.
  Written written;
  const auto writer = make_group_writer(format, dup_item, [&](std::string_view piece) {
    written.bytes += piece;
    ++written.pieces;
  });
  for (const Group& group : groups) {
    // No end_group() is called here: beginning the second group has to close the first.
    writer->begin_group(group.key);
    for (const USERS& user : group.users) writer->add_user(user);
  }
  writer->finish();
  return written;
}

// This copies the two vectors above while the program starts up, so it must stay below them in the
// file; initialization within one file runs from top to bottom.
const std::vector<Group> kPhoneGroups = {{"216-555-1234", kThreeSharingAPhone},
                                         {"1,216,555,9999", kTwoSharingAnElevenDigitPhone}};

// A failed read is reported without stopping the test, because a function that returns a value
// can't use a fatal assertion. Callers that index the result therefore check its size with
// ASSERT_EQ first.
std::vector<std::string> listed(const std::string& mode, const std::string& written) {
  const app_testing::ReadBack read = app_testing::read_back(mode, written);
  EXPECT_EQ(read.status, 0) << written;
  return read.lines;
}

const std::string kHeaderRow =
    R"x(["group","item","key","record","userid","name","phone","address1","address2","city","state","zip","security","logons","last_on"])x";

TEST(GroupWriterTest, CsvRowsReadBackFieldByField) {
  const Written csv = write_groups(GroupFormat::kCsv, 'n', kPhoneGroups);
  EXPECT_EQ(csv.pieces, 1) << "a small output goes out whole at the end";
  const std::string& written = csv.bytes;
  // Group number, item and key are repeated on every row. In record 40 the address gains an
  // apostrophe because it starts with =, and the control byte turns into U+FFFD. In record 41 the
  // city's last byte, 0xFF, must survive as U+00A0 and not be trimmed like a blank.
  const std::vector<std::string> expected = {
      kHeaderRow,
      R"x(["1","phone","216-555-1234","12","SYSOP","Ren\u00e9 M\u00fcller","216-555-1234","12 Main Street","","Cleveland","OH","44101","255","1200","910214"])x",
      R"x(["1","phone","216-555-1234","40","joe","Smith, John \"JJ\"","216-555-1234","'=HYPERLINK(\"http://x\")","Apt\ufffd 5","Gro\u00dfheim","NY","10001","10","-1","'-1-1-1"])x",
      R"x(["1","phone","216-555-1234","41","'=cmd","'+Plus","216-555-1234","'@home","'-5 Dash Rd","\u00a2\u03b1\u2591\u00a0","OH","44101","0","0","000000"])x",
      R"x(["2","phone","1,216,555,9999","7","ALICE","Alice \u00c6sir","1,216,555,9999","1 Elm","","Akron","OH","44301","20","3","900101"])x",
      R"x(["2","phone","1,216,555,9999","9","BOB","Bob","1,216,555,9999","2 Elm","","Akron","OH","44301","20","4","900102"])x",
  };
  EXPECT_EQ(listed("csv", written), expected);
  // Quoted only where needed, the guard inside the quotes; numbers unguarded.
  EXPECT_NE(written.find(",\"'=HYPERLINK(\"\"http://x\"\")\",Apt"), std::string::npos) << written;
  // Reading back hides how a field was quoted, so the raw bytes are searched as well. The logons
  // value -1 is a number and stays bare, while the last_on text beginning with a minus gets the
  // apostrophe. The match also fixes a lone newline as the row ending.
  EXPECT_NE(written.find(",10,-1,'-1-1-1\n"), std::string::npos) << written;
}

TEST(GroupWriterTest, JsonLinesReadBackFieldByField) {
  const Written json = write_groups(GroupFormat::kJsonLines, 'n', kPhoneGroups);
  EXPECT_EQ(json.pieces, 1) << "a small output goes out whole at the end";
  const std::string& written = json.bytes;
  // Unlike the CSV, text starting with = + - or @ carries no apostrophe here, and record, security
  // and logons are numbers, not strings. The key stands once on the group's line instead of on
  // every user.
  const std::vector<std::string> expected = {
      R"x({"group":1,"item":"phone","key":"216-555-1234"})x",
      R"x(  {"record":12,"userid":"SYSOP","name":"Ren\u00e9 M\u00fcller","phone":"216-555-1234","address1":"12 Main Street","address2":"","city":"Cleveland","state":"OH","zip":"44101","security":255,"logons":1200,"last_on":"910214"})x",
      R"x(  {"record":40,"userid":"joe","name":"Smith, John \"JJ\"","phone":"216-555-1234","address1":"=HYPERLINK(\"http://x\")","address2":"Apt\ufffd 5","city":"Gro\u00dfheim","state":"NY","zip":"10001","security":10,"logons":-1,"last_on":"-1-1-1"})x",
      R"x(  {"record":41,"userid":"=cmd","name":"+Plus","phone":"216-555-1234","address1":"@home","address2":"-5 Dash Rd","city":"\u00a2\u03b1\u2591\u00a0","state":"OH","zip":"44101","security":0,"logons":0,"last_on":"000000"})x",
      R"x({"group":2,"item":"phone","key":"1,216,555,9999"})x",
      R"x(  {"record":7,"userid":"ALICE","name":"Alice \u00c6sir","phone":"1,216,555,9999","address1":"1 Elm","address2":"","city":"Akron","state":"OH","zip":"44301","security":20,"logons":3,"last_on":"900101"})x",
      R"x(  {"record":9,"userid":"BOB","name":"Bob","phone":"1,216,555,9999","address1":"2 Elm","address2":"","city":"Akron","state":"OH","zip":"44301","security":20,"logons":4,"last_on":"900102"})x",
  };
  EXPECT_EQ(listed("jsonl", written), expected);
  // The seven lines above come from read_back, which lists a group and its users separately; in
  // the file itself each group, users included, takes a single line.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2) << "one line a group";
}

TEST(GroupWriterTest, KeysAreWrittenWithoutTrailingBlanksForEveryItem) {
  // The 14 characters of the address and 26 blanks make a key of 40. The users don't have this
  // address, which shows that the key is written as it was given and not taken from a user.
  const std::vector<Group> groups = {{"12 Main Street" + std::string(26, ' '), kTwoSharingAnElevenDigitPhone}};
  const std::vector<std::string> csv = listed("csv", write_groups(GroupFormat::kCsv, 'a', groups).bytes);
  ASSERT_EQ(csv.size(), 3U);
  EXPECT_TRUE(csv[1].starts_with(R"x(["1","address","12 Main Street",)x")) << csv[1];
  const std::vector<std::string> json = listed("jsonl", write_groups(GroupFormat::kJsonLines, 'r', groups).bytes);
  ASSERT_EQ(json.size(), 3U);
  EXPECT_EQ(json[0], R"x({"group":1,"item":"name","key":"12 Main Street"})x");
}

TEST(GroupWriterTest, PasswordGroupsCarryNeitherKeyNorPassword) {
  // The key is an unlikely string that matches no field of the two users, so finding it in the
  // output can only mean that the key leaked.
  const std::vector<Group> groups = {{"Xq3_vLp9-KwE", kTwoSharingAnElevenDigitPhone}};
  const std::string csv = write_groups(GroupFormat::kCsv, 'p', groups).bytes;
  const std::string json = write_groups(GroupFormat::kJsonLines, 'p', groups).bytes;
  for (const std::string& written : {csv, json}) {
    EXPECT_EQ(written.find("Xq3_vLp9-KwE"), std::string::npos) << written;
    EXPECT_EQ(written.find("HUSH"), std::string::npos) << written;
  }
  const std::vector<std::string> rows = listed("csv", csv);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0], kHeaderRow);
  // The CSV keeps its key column but leaves it empty, so that the columns still line up with the
  // header; the JSON group line below drops the key member altogether.
  EXPECT_TRUE(rows[1].starts_with(R"x(["1","password","","7","AL)x")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with(R"x(["1","password","","9","BO)x")) << rows[2];
  const std::vector<std::string> lines = listed("jsonl", json);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], R"x({"group":1,"item":"password"})x");
  EXPECT_TRUE(lines[1].starts_with(R"x(  {"record":7,"userid":"ALICE)x")) << lines[1];
}

TEST(GroupWriterTest, NoGroupsGiveAHeaderOnlyCsvAndAnEmptyJsonLinesFile) {
  EXPECT_EQ(write_groups(GroupFormat::kCsv, 'n', {}).bytes,
            "group,item,key,record,userid,name,phone,address1,address2,city,state,zip,security,logons,"
            "last_on\n");
  const Written json = write_groups(GroupFormat::kJsonLines, 'n', {});
  // With no groups the sink must not be called at all, not even with an empty piece, whereas the
  // CSV still owes its header.
  EXPECT_EQ(json.bytes, "");
  EXPECT_EQ(json.pieces, 0);
}

// Whether the caller ends a group itself, ends it twice, or leaves it to
// the next group or to finish(), the output is the same.
TEST(GroupWriterTest, AGroupEndsTheSameHoweverItIsEnded) {
  const USERS& user = kThreeSharingAPhone[0];
  for (const GroupFormat format : {GroupFormat::kCsv, GroupFormat::kJsonLines}) {
    // The baseline never calls end_group(): B and C close the group before them, and finish()
    // closes C.
    const Written left_open = write_groups(format, 'n', {{"A", {user}}, {"B", {user}}, {"C", {user}}});
    std::string written;
    const auto writer = make_group_writer(format, 'n', [&](std::string_view piece) { written += piece; });
    writer->begin_group("A");
    writer->add_user(user);
    writer->end_group();
    // With no group open this must write nothing; the same goes for the second finish() below.
    writer->end_group();
    writer->begin_group("B");
    writer->add_user(user);
    writer->end_group();
    writer->begin_group("C");
    writer->add_user(user);
    writer->end_group();
    writer->finish();
    writer->finish();
    EXPECT_EQ(written, left_open.bytes);
    // Equal bytes could still be equally wrong, so the count is checked too: a header and three
    // rows make 4 for CSV, three groups of one user each make 6 for JSON Lines.
    EXPECT_EQ(listed(format == GroupFormat::kCsv ? "csv" : "jsonl", written).size(),
              format == GroupFormat::kCsv ? 4U : 6U);
  }
}

// The threads that read the users again make each user's text when the
// format names a maker, each thread with its own; the groups then read the
// same as when the writer makes every user itself.
TEST(GroupWriterTest, UsersMadeOnTheReadingThreadsAreWrittenAsTheWriterWritesThem) {
  for (const GroupFormat format : {GroupFormat::kCsv, GroupFormat::kJsonLines}) {
    for (const char dup_item : {'n', 'p'}) {
      const Written by_writer = write_groups(format, dup_item, kPhoneGroups);
      std::string written;
      const auto writer = make_group_writer(format, dup_item, [&](std::string_view piece) { written += piece; });
      // One maker is fetched before the first group and serves every user of both groups. It is
      // passed no group number or key, although each CSV row needs both.
      const UserTextMaker make_text = writer->user_text_maker();
      ASSERT_NE(make_text, nullptr);
      for (const Group& group : kPhoneGroups) {
        writer->begin_group(group.key);
        for (const USERS& user : group.users) {
          std::string text;
          // The scratch string belongs to the thread, while text belongs to this loop and is
          // captured by reference. The join must come before add_prepared_user(), or the writer
          // would read text while the thread is still filling it.
          std::thread reader([&] {
            std::string scratch;
            make_text(user, scratch, text);
          });
          reader.join();
          writer->add_prepared_user(text);
        }
      }
      writer->finish();
      EXPECT_EQ(written, by_writer.bytes) << "format " << static_cast<int>(format) << ", item " << dup_item;
    }
  }
}

// A group of thousands: it goes out in large pieces while it is written, and
// still reads back as one group with every user.
TEST(GroupWriterTest, ALargeGroupStreamsOutInLargePieces) {
  Group large{"216-555-1234", {}};
  for (std::int32_t record = 0; record < 5000; ++record) {
    large.users.push_back(user_of({record, "USER", "Ren\x82", "216-555-1234", "1 Main St", "", "Akron", "OH",
                                   "44301", 10, 1, "910214"}));
  }
  for (const GroupFormat format : {GroupFormat::kCsv, GroupFormat::kJsonLines}) {
    const Written written = write_groups(format, 'n', {large});
    const std::vector<std::string> lines =
        listed(format == GroupFormat::kCsv ? "csv" : "jsonl", written.bytes);
    // Either a header and 5000 rows, or one group line and 5000 users. It is fatal because
    // lines.back() below needs a line to look at.
    ASSERT_EQ(lines.size(), 5001U);
    const std::string last_user = format == GroupFormat::kCsv
                                      ? R"x(["1","phone","216-555-1234","4999","USER","Ren\u00e9",)x"
                                      : R"x(  {"record":4999,"userid":"USER","name":"Ren\u00e9",)x";
    EXPECT_TRUE(lines.back().starts_with(last_user)) << lines.back();
    // At least two pieces shows that the group isn't held back until finish().
    EXPECT_GE(written.pieces, 2);
    // Allows one piece for each full 64 KiB and one for the rest, so many small writes would fail.
    // A CSV row here is about 88 bytes, which makes some 440,000 in all and permits 7 pieces.
    EXPECT_LE(static_cast<std::size_t>(written.pieces), written.bytes.size() / (64 * 1024) + 1);
  }
}

}  // namespace
