// The user log reader and rghtshf3 on hand-built user files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "app/userdata.h"
#include "tests/app/user_record.h"
#include "tests/support/temp_dir.h"

namespace {

using app_testing::TestUser;
using app_testing::user_record;

// Outcome of one userdata call: its return value, the record as the call left it, and what it
// wrote to stdout. The two tests that share a stream or need a sparse file call userdata directly
// instead.
struct ReadResult {
  int result;
  USERS users;
  std::string printed;
};

// Reads record `rec_num` of a file holding `bytes`.
ReadResult read_user(const std::string& bytes, std::int32_t rec_num, const char* area_code) {
  testing_support::TempDir dir;
  dir.write_file("userlog.bbs", bytes);
  // The bare name works only while the TempDir's directory is the current one, so dir must live
  // until the read is done.
  std::FILE* file = std::fopen("userlog.bbs", "rb");
  ReadResult read{};
  // With every byte set to 'Z', a field the reader leaves alone cannot pass for an empty string or
  // a zero. The checks for "" in the cut-short cases depend on this.
  std::memset(&read.users, 'Z', sizeof read.users);
  // The record number is an input passed inside the output struct, so it has to be set after the
  // fill, which would overwrite it.
  read.users.rec_num = rec_num;
  testing::internal::CaptureStdout();
  read.result = userdata(&read.users, file, area_code);
  // Text still in stdio's buffer has to reach the descriptor before the capture ends.
  std::fflush(stdout);
  read.printed = testing::internal::GetCapturedStdout();
  std::fclose(file);
  return read;
}

// Starts from TestUser's defaults, so a case spells out only the fields it is about.
TestUser with(const std::function<void(TestUser&)>& change) {
  TestUser user;
  change(user);
  return user;
}

struct ReaderCase {
  const char* what;
  std::string file;
  std::int32_t rec_num;
  const char* area_code;
  int result;
  // Left empty where -1 is expected; the fields are then not examined.
  std::function<void(const USERS&)> check;
};

TEST(Userdata, ReadsRecordsAsTheBbsWroteThem) {
  // Longer than the 40 characters kept of an address line, so the reader must both cut it and skip
  // its remainder.
  const std::string sixty(60, 'x');
  const std::string next_record = user_record(with([](TestUser& u) { u.userid = "SECOND"; }));
  // The expected values follow from the bytes. Log-ons are stored low byte first and signed: 16 +
  // 39 * 256 = 10000, and 255 255 is -1. Dates are stored month, day, year and returned year
  // first: 3 15 92 becomes 920315, while 7 123 0 stops after six characters as 000712.
  const ReaderCase cases[] = {
      {"user id padded to 50", user_record(with([](TestUser& u) { u.userid = "SYSOP"; })), 0, "",
       0, [](const USERS& u) { EXPECT_STREQ(u.u_userid, ("SYSOP" + std::string(45, ' ')).c_str()); }},
      {"second record, fields", user_record({}) + next_record, 1, "216", 0,
       [](const USERS& u) {
         // Only the first six characters are compared, because the id comes back padded with
         // blanks to 50.
         EXPECT_EQ(std::string(u.u_userid, 6), "SECOND");
         EXPECT_STREQ(u.u_password, "secret");
         EXPECT_EQ(u.sec_level, 10);
         EXPECT_STREQ(u.u_city, "Cleveland");
         EXPECT_EQ(u.deletedflg, 'n');
       }},
      {"eight password bytes, high level",
       user_record(with([](TestUser& u) { u.password = "ABCDEFGH"; u.sec_level = 255; })), 0, "", 0,
       [](const USERS& u) {
         // Eight characters fill bytes 50 to 57 with no zero after them, and byte 58 is the level.
         // The reader has to stop by count, or the level byte would join the password.
         EXPECT_STREQ(u.u_password, "ABCDEFGH");
         // The byte FF must be read as unsigned; as a signed char it would give -1.
         EXPECT_EQ(u.sec_level, 255);
       }},
      {"flag 64 is deleted", user_record(with([](TestUser& u) { u.flag = 64; })), 0, "", 0,
       [](const USERS& u) { EXPECT_EQ(u.deletedflg, 'y'); }},
      {"flag 128 ends the users", user_record(with([](TestUser& u) { u.flag = 128; })) + next_record,
       0, "", -1, nullptr},
      {"flag 192 ends the users", user_record(with([](TestUser& u) { u.flag = 192; })), 0, "", -1,
       nullptr},
      {"date bytes 3 15 92", user_record(with([](TestUser& u) { u.date[0] = 3; u.date[1] = 15; u.date[2] = 92; })),
       0, "", 0, [](const USERS& u) { EXPECT_STREQ(u.last_on, "920315"); }},
      {"date bytes 7 123 0", user_record(with([](TestUser& u) { u.date[0] = 7; u.date[1] = 123; u.date[2] = 0; })),
       0, "", 0, [](const USERS& u) { EXPECT_STREQ(u.last_on, "000712"); }},
      {"log-ons 16 39", user_record(with([](TestUser& u) { u.times_on = 10000; })), 0, "", 0,
       [](const USERS& u) { EXPECT_EQ(u.times_on, 10000); }},
      {"log-ons 255 255", user_record(with([](TestUser& u) { u.times_on = -1; })), 0, "", 0,
       [](const USERS& u) { EXPECT_EQ(u.times_on, -1); }},
      {"ten digits any area code", user_record(with([](TestUser& u) { u.phone = "(216) 555-1234"; })),
       0, "999", 0, [](const USERS& u) { EXPECT_STREQ(u.u_phone, "216-555-1234"); }},
      {"seven digits and area code", user_record(with([](TestUser& u) { u.phone = "555-1234"; })), 0,
       "216", 0, [](const USERS& u) { EXPECT_STREQ(u.u_phone, "216-555-1234"); }},
      {"seven digits, empty area code", user_record(with([](TestUser& u) { u.phone = "555-1234"; })),
       0, "", 0, [](const USERS& u) { EXPECT_STREQ(u.u_phone, "555-1234"); }},
      {"seven digits, area code 21", user_record(with([](TestUser& u) { u.phone = "555-1234"; })), 0,
       "21", 0, [](const USERS& u) { EXPECT_STREQ(u.u_phone, "555-1234"); }},
      {"eleven digits unchanged", user_record(with([](TestUser& u) { u.phone = "1-216-555-1234"; })),
       0, "216", 0, [](const USERS& u) { EXPECT_STREQ(u.u_phone, "1-216-555-1234"); }},
      {"long texts cut, next one still found",
       user_record(with([&](TestUser& u) { u.address1 = sixty; u.address2 = "Apt 2"; u.state = "Ohio"; })),
       0, "", 0,
       [&](const USERS& u) {
         EXPECT_STREQ(u.u_address1, sixty.substr(0, 40).c_str());
         // Finding "Apt 2" here shows that the 20 characters cut from address 1 were read past,
         // not taken as the next text.
         EXPECT_STREQ(u.u_address2, "Apt 2");
         EXPECT_STREQ(u.u_state, "Oh");
         EXPECT_STREQ(u.u_zip, "44101");
         EXPECT_STREQ(u.u_name, "A User");
       }},
      {"record number beyond the end", user_record({}), 1, "", -1, nullptr},
      {"negative record number", user_record({}), -1, "", -1, nullptr},
      {"cut short before the flag byte", user_record({}).substr(0, 72), 0, "", -1, nullptr},
      {"cut short after the flag byte", user_record({}).substr(0, 75), 0, "", 0,
       [](const USERS& u) {
         // The 75 bytes kept end with the month at byte 74. Day and year are each read as -1,
         // which already fills two places, so year, month, day give "-1", "01", "-1".
         EXPECT_STREQ(u.last_on, "-101-1");
         EXPECT_STREQ(u.u_address1, "");
         EXPECT_STREQ(u.u_name, "");
       }},
      {"cut short inside the texts", user_record({}).substr(0, 256 + 13), 0, "", 0,
       [](const USERS& u) {
         EXPECT_STREQ(u.u_address1, "1 Main St");
         EXPECT_STREQ(u.u_address2, "");
         // The 13 bytes of text are "1 Main St" with its zero (10), the zero of the empty address
         // 2 (1) and "Cl" (2). The end of the file ends the city, and later texts are empty.
         EXPECT_STREQ(u.u_city, "Cl");
         EXPECT_STREQ(u.u_state, "");
         EXPECT_STREQ(u.u_phone, "");
       }},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult read = read_user(c.file, c.rec_num, c.area_code);
    EXPECT_EQ(read.result, c.result);
    // Holds for the cases returning -1 too: a missing or ending record is reported by the result
    // alone.
    EXPECT_EQ(read.printed, "");
    if (c.check) c.check(read.users);
  }
}

// Texts that run past the record's 512 bytes go on into the file.
TEST(Userdata, TextRunningPastTheRecordGoesOnInTheFile) {
  std::string first = user_record({});
  first.replace(256, 256, std::string(256, 'a'));  // address 1 has no end here
  std::string second(512, '\0');
  // The explicit length 11 keeps the embedded zeros; as a plain C string the literal would end
  // after "bb".
  second.replace(0, 12, std::string("bb\0city\0OH\0", 11));
  const ReadResult read = read_user(first + second, 0, "");
  EXPECT_EQ(read.result, 0);
  EXPECT_STREQ(read.users.u_address1, std::string(40, 'a').c_str());
  // Texts are told apart by position only. "bb" finishes address 1, so "city" becomes address 2
  // and "OH" the city.
  EXPECT_STREQ(read.users.u_address2, "city");
  EXPECT_STREQ(read.users.u_city, "OH");
}

// The scan reads users again in any order, between reads in order: every
// read gives the same fields, also for a text that runs on past its record.
TEST(Userdata, ReadsTheSameUsersInAnyOrder) {
  testing_support::TempDir dir;
  std::string spilling = user_record(with([](TestUser& u) { u.userid = "ONE"; }));
  spilling.replace(256, 256, std::string(256, 'a'));
  // The next user's id "b" ends ONE's first address line, and the bytes
  // after its zero byte give ONE's second line "ci".
  const std::string next = user_record(with([](TestUser& u) { u.userid = std::string("b\0ci", 4); }));
  dir.write_file("userlog.bbs",
                 user_record(with([](TestUser& u) { u.userid = "ZERO"; })) + spilling + next);
  std::FILE* stream = std::fopen("userlog.bbs", "rb");
  const char* const ids[] = {"ZERO", "ONE", "b"};
  // The order covers a jump ahead, steps back, a run in sequence (0, 1, 2) and the same record
  // twice, all on one stream whose position carries over between reads.
  for (const std::int32_t rec_num : {0, 2, 1, 0, 1, 2, 1, 1}) {
    SCOPED_TRACE(rec_num);
    // A fresh struct each time, so no field can be right merely because an earlier read set it.
    USERS users{};
    users.rec_num = rec_num;
    ASSERT_EQ(userdata(&users, stream, ""), 0);
    EXPECT_EQ(std::string(users.u_userid, std::strlen(ids[rec_num])), ids[rec_num]);
    EXPECT_STREQ(users.u_address2, rec_num == 1 ? "ci" : "");
  }
  std::fclose(stream);
}

// Record 4,194,305 starts beyond 2 GiB: its position needs 64 bits.
TEST(Userdata, ReadsRecordsBeyondTwoGibibytes) {
  testing_support::TempDir dir;
  constexpr std::int32_t kFar = 4194305;
  {
    std::FILE* out = std::fopen("userlog.bbs", "wb");
    const std::string record = user_record(with([](TestUser& u) { u.userid = "FAR"; }));
    // 4194305 * 512 is 2147484160, or 2^31 + 512. The cast comes before the multiplication so that
    // the product is not computed in 32 bits. The skipped range reads back as zeros.
    ASSERT_EQ(fseeko(out, static_cast<off_t>(kFar) * 512, SEEK_SET), 0);
    std::fwrite(record.data(), 1, record.size(), out);
    std::fclose(out);
  }
  std::FILE* file = std::fopen("userlog.bbs", "rb");
  USERS users{};
  users.rec_num = kFar;
  EXPECT_EQ(userdata(&users, file, ""), 0);
  EXPECT_EQ(std::string(users.u_userid, 3), "FAR");
  users.rec_num = kFar - 4194304;  // where a 32-bit position would land
  // An all-zero record is still a user, since its flag byte is 0 and does not end the list.
  EXPECT_EQ(userdata(&users, file, ""), 0);
  EXPECT_EQ(users.u_userid[0], ' ');  // a zero record there: empty id, padded
  std::fclose(file);
}

// A pipe cannot be positioned, so the seek fails even for record 0, which is otherwise a valid
// number.
TEST(Userdata, FailedSeekPrintsItsResult) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* pipe_end = fdopen(fds[0], "rb");
  USERS users{};
  users.rec_num = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(userdata(&users, pipe_end, ""), -1);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error on fseek = -1\n");
  // Closes fds[0] as well, since fdopen handed that descriptor to the stream; the write end has to
  // be closed separately.
  std::fclose(pipe_end);
  close(fds[1]);
}

TEST(Rghtshf3, RightJustifiesWithZeros) {
  struct Case {
    const char* text;
    int dest_len;
    const char* result;
    // Return value: 0 for a number, 1 for other text, which is still padded ("ab" in 4 gives
    // "00ab").
    int numeric;
  };
  // A trailing blank is dropped before padding ("7 " gives "07"), but a leading one stays and
  // makes the text non-numeric. Text already as wide as the field, or wider, is not cut: "123" in
  // 2 stays "123".
  const Case cases[] = {
      {"7", 2, "07", 0},     {"15", 2, "15", 0},   {"123", 2, "123", 0},
      {"-1", 2, "-1", 0},    {"7 ", 2, "07", 0},   {" 7", 2, " 7", 1},
      {"ab", 4, "00ab", 1},  {"3.5", 5, "003.5", 0}, {"7", 0, "7", 0},
      {"", 3, "000", 0},     {"5", 29, "00000000000000000000000000005", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.dest_len));
    // rghtshf3 works in place, so each text is copied to a writable buffer with room for the
    // widest field, 29 characters and a zero.
    char text[40];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(rghtshf3(text, c.dest_len), c.numeric);
    EXPECT_STREQ(text, c.result);
  }
}

// 30 is the first width refused. The trailing blank in "5 " would be dropped by an accepted call,
// so finding it intact shows the width is checked before the text is touched.
TEST(Rghtshf3, RefusesFieldsAbove29) {
  char text[40] = "5 ";
  testing::internal::CaptureStdout();
  EXPECT_EQ(rghtshf3(text, 30), 2);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - trying to RGHTSHF3 with dest_len > 29\n");
  EXPECT_STREQ(text, "5 ");
}

}  // namespace
