// The hand-formatted detail block against what the report's printf formats
// print, for numbers of every width and sign and for both block lengths.
#include "app/report_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds the expected block piece by piece: each snprintf returns its length, which moves `at`
// onto the terminating null for the next piece to overwrite. The password is eight asterisks
// whatever the user holds.
std::string printf_block(const USERS& user) {
  char text[2048];
  int at = std::snprintf(text, sizeof text, "Record: %4ld   %s\n", static_cast<long>(user.rec_num), user.u_userid);
  at += std::snprintf(text + at, sizeof text - at, "Password: %8s   Priv: %2ld   Logons: %4ld  Last on: %s\n",
                      "********", static_cast<long>(user.sec_level), static_cast<long>(user.times_on),
                      user.last_on);
  at += std::snprintf(text + at, sizeof text - at, "Phone#: %s  Real name (country): %s\n", user.u_phone,
                      user.u_name);
  at += std::snprintf(text + at, sizeof text - at, "%s\n", user.u_address1);
  // An empty second address leaves out its whole line, so a block has five or six lines.
  if (user.u_address2[0] != '\0') at += std::snprintf(text + at, sizeof text - at, "%s\n", user.u_address2);
  std::snprintf(text + at, sizeof text - at, "%s %s %s\n", user.u_city, user.u_state, user.u_zip);
  return text;
}

TEST(ReportText, UserBlockIsWhatPrintfPrints) {
  struct Numbers {
    std::int32_t rec_num;
    std::int32_t sec_level;
    std::int32_t times_on;
  };
  // 7 is padded to four places, 98765 outgrows them, and the lowest 32-bit number, -2147483648,
  // takes 11 characters with its sign.
  const Numbers cases[] = {{0, 0, 0},          {7, 5, 12},          {1234, 99, 9999},
                           {98765, 255, 32767}, {2147483647, -1, -32768}, {-2147483647 - 1, 100, -1}};
  for (const Numbers& n : cases) {
    for (const char* address2 : {"", "Apt 4B"}) {
      SCOPED_TRACE(std::to_string(n.rec_num) + " " + address2);
      USERS user{};
      user.rec_num = n.rec_num;
      user.sec_level = n.sec_level;
      user.times_on = n.times_on;
      // Padded with blanks and cut to the field with room for the null, so the trailing blanks
      // must show in the block too.
      std::snprintf(user.u_userid, sizeof user.u_userid, "%-50s", "SYSOP");
      std::strcpy(user.last_on, "930102");
      std::strcpy(user.u_phone, "216-555-1234");
      // Bytes above 0x7F must come through unchanged.
      std::strcpy(user.u_name, "Ren\x82 M\x81ller");
      std::strcpy(user.u_address1, "1 Main St");
      std::strcpy(user.u_address2, address2);
      // The state stays empty from `user{}`, so the last line has two blanks in a row: "Cleveland
      // 44101".
      std::strcpy(user.u_city, "Cleveland");
      std::strcpy(user.u_zip, "44101");
      ReportText report;
      add_user_block(report, user);
      EXPECT_EQ(report.view(), printf_block(user));
    }
  }
}

}  // namespace
