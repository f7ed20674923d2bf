// The report's re-reads: every user asked for comes back in the order asked,
// read as userdata reads it, with the text maker's text while the readers
// keep up and without it (left to the taker) once they are behind.
#include "app/rereads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/app/user_record.h"
#include "tests/support/temp_dir.h"

namespace {

void text_of_user(const USERS& user, std::string& /*scratch*/, std::string& out) {
  out += "text of ";
  out += user.u_userid;
}

TEST(Rereads, ReadersBehindLeaveTheTextToTheTaker) {
  constexpr std::int32_t kUsers = 600;  // more than one hand-over of asks
  testing_support::TempDir dir;
  std::string file_bytes;
  for (std::int32_t rec_num = 0; rec_num < kUsers; ++rec_num) {
    app_testing::TestUser user;
    user.userid = "USER" + std::to_string(rec_num);
    file_bytes += app_testing::user_record(user);
  }
  dir.write_file("userlog.bbs", file_bytes);
  std::FILE* file = std::fopen("userlog.bbs", "rb");
  ASSERT_NE(file, nullptr);

  struct Case {
    std::uint64_t behind_asks;
    bool text_made;
  };
  for (const Case& c : {Case{Rereads::kBehindAsks, true}, Case{0, false}}) {
    SCOPED_TRACE(c.behind_asks);
    Rereads rereads(file, "216", text_of_user, c.behind_asks);
    // Backwards, so that the order given back is the order asked.
    for (std::int32_t rec_num = kUsers - 1; rec_num >= 0; --rec_num) rereads.ask(rec_num);
    ASSERT_TRUE(rereads.wait_for(rereads.outstanding()));
    for (std::int32_t n = 0; n < kUsers; ++n) {
      const Reread& user = rereads.oldest(static_cast<std::size_t>(n));
      const std::string userid = "USER" + std::to_string(kUsers - 1 - n);
      ASSERT_EQ(user.read.result, 0);
      EXPECT_EQ(user.rec_num, kUsers - 1 - n);
      EXPECT_EQ(user.text_made, c.text_made);
      if (c.text_made) {
        EXPECT_EQ(user.text.substr(0, ("text of " + userid).size()), "text of " + userid);
        // The taker needs only the text: no password waits in the window.
        EXPECT_STREQ(user.users.u_password, "");
      } else {
        EXPECT_EQ(user.users.rec_num, kUsers - 1 - n);
        EXPECT_EQ(std::string(user.users.u_userid).substr(0, userid.size()), userid);
        EXPECT_STREQ(user.users.u_password, "secret");
      }
    }
    rereads.take(kUsers);
  }
  std::fclose(file);
}

}  // namespace
