// Code page 437 to UTF-8 and the ASCII base letters, checked against Python's
// own cp437 codec and Unicode database.
#include "app/cp437.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/app/read_back.h"

namespace {

std::string as_utf8(const std::string& cp437) {
  std::string utf8;
  append_cp437_as_utf8(cp437, utf8);
  return utf8;
}

TEST(Cp437Test, EveryPrintableByteAsPythonDecodesIt) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // never end.
  for (int byte = 0x20; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
  const app_testing::ReadBack checked = app_testing::read_back("cp437", as_utf8(all));
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.lines, std::vector<std::string>{"ok"});
}

TEST(Cp437Test, ControlBytesBecomeTheReplacementCharacter) {
  std::string controls;
  std::string expected;
  for (int byte = 0x01; byte < 0x20; ++byte) {
    controls += static_cast<char>(byte);
    // The three UTF-8 bytes of U+FFFD, one such group for each control byte.
    expected += "\xEF\xBF\xBD";
  }
  EXPECT_EQ(as_utf8(controls), expected);
  // Tab, carriage return and line feed get no exception. The literal is split before the B because
  // B is a hex digit, which the escape \xBD would otherwise take in.
  EXPECT_EQ(as_utf8("A\tB\r\n"), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD");
  // Appends, keeping what the buffer held.
  std::string out = "x";
  append_cp437_as_utf8("\x82", out);
  EXPECT_EQ(out, "x\u00e9");
}

TEST(Cp437Test, LatinLettersOfTheUpperHalfHaveTheirBaseAsUnicodeDecomposesThem) {
  std::string listing;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    // One line for each byte, such as "82 e"; an empty base leaves just the number and a blank.
    listing += std::string(hex) + " " + std::string(cp437_letter_base(static_cast<unsigned char>(byte))) + "\n";
  }
  const app_testing::ReadBack checked = app_testing::read_back("bases", listing);
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.lines, std::vector<std::string>{"ok"});
}

TEST(Cp437Test, AsciiLettersAreTheirOwnLowerCaseBaseAndNothingElseIsALetter) {
  EXPECT_EQ(cp437_letter_base('A'), "a");
  EXPECT_EQ(cp437_letter_base('Z'), "z");
  EXPECT_EQ(cp437_letter_base('q'), "q");
  // The characters @ [ ` { stand directly before and after A-Z and a-z, so a range check that is
  // off by one at either end fails here.
  for (const char other : std::string("09 @[`{-.,'\x7F\x01")) {
    EXPECT_EQ(cp437_letter_base(static_cast<unsigned char>(other)), "") << static_cast<int>(other);
  }
}

}  // namespace
