// The text helpers: each one's results and that it writes nothing beyond
// the bytes it owns.
#include "util/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/guarded_buffer.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs tables of cases through the text helpers and compares each result with the expected one.
// Helpers that fill a separate buffer get a fresh guarded one for each case, so that a write
// beyond the bytes they may use is noticed. The line reader works on real files in a temporary
// folder.
constexpr char kGuard = '\x7e';

using Guarded = testing_support::GuardedBuffer<128, kGuard>;

// Positions count from 0 and both ends are included: 1..3 of ABCDE is BCD. A negative start counts
// as 0, an end past the text stops at its last character, and a start past the text or after the
// end gives "".
TEST(Substr, CopiesTheInclusiveRangeAndStaysInsideItsBuffer) {
  struct Case {
    const char* source;
    int start;
    int end;
    const char* expected;
  };
  const Case cases[] = {
      {"ABCDE", 1, 3, "BCD"}, {"ABCDE", 3, 9, "DE"}, {"ABCDE", 2, 2, "C"},
      {"ABCDE", 5, 7, ""},    {"ABCDE", 9, 12, ""},  {"ABCDE", 3, 2, ""},
      {"", 0, 0, ""},         {"ABCDE", 0, 4, "ABCDE"}, {"ABCDE", -2, 1, "AB"},
  };
  for (const Case& c : cases) {
    Guarded out;
    substr(out.data(), c.source, c.start, c.end);
    EXPECT_STREQ(out.data(), c.expected) << c.source << " " << c.start << ".." << c.end;
    // The terminator is the last byte that may change: 3..9 of ABCDE may touch three bytes, not
    // the seven asked for.
    EXPECT_TRUE(out.untouched_from(std::strlen(c.expected) + 1));
  }
}

// elimtrsp cuts blanks alone, so a tab stays; elimtrnn cuts back to the last digit, so a1b2c
// becomes a1b2 and abc becomes empty.
TEST(InPlaceTrims, RemoveTheTrailingPart) {
  using Trim = void (*)(char*);
  struct Case {
    Trim trim;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {elimtrsp, "AB  ", "AB"},     {elimtrsp, "AB\t", "AB\t"}, {elimtrsp, "A B ", "A B"},
      {elimtrsp, "   ", ""},        {elimtrsp, "", ""},         {elimtrsp, " AB", " AB"},
      {elimtrnn, "12 x", "12"},     {elimtrnn, "abc", ""},      {elimtrnn, "005", "005"},
      {elimtrnn, "5.", "5"},        {elimtrnn, "", ""},         {elimtrnn, "a1b2c", "a1b2"},
      {elimtrnn, "7\xb9", "7"},  // codes from 128 up are never digits
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    text.push_back('\0');
    c.trim(text.data());
    // c_str() is compared up to the first terminator, since a trim through a bare pointer leaves
    // the string's size as it was.
    EXPECT_STREQ(text.c_str(), c.expected) << '"' << c.input << '"';
  }
}

TEST(Leftshf2, DropsLeadingBlanksAndZerosOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"00042", "42"}, {"  0 7 ", "7 "}, {"000", ""}, {"0", ""},     {"   ", ""},
      {"0.5", ".5"},   {"", ""},         {"1 0 0", "1 0 0"},          {"\t07", "\t07"},
  };
  for (const Case& c : cases) {
    Guarded out;
    leftshf2(out.data(), c.input);
    EXPECT_STREQ(out.data(), c.expected) << '"' << c.input << '"';
    EXPECT_TRUE(out.untouched_from(std::strlen(c.expected) + 1));
  }
  // Source and target may be the same buffer.
  char same[] = "0042";
  leftshf2(same, same);
  EXPECT_STREQ(same, "42");
}

// The accepted codes run from the blank to the tilde; an empty text passes.
TEST(Chkwierd, FlagsAnythingOutsidePrintableAscii) {
  struct Case {
    const char* input;
    int expected;
  };
  const Case cases[] = {
      {"", 0},       {"Plain text ~ 123", 0}, {" ", 0},     {"tab\there", 1},
      {"bell\a", 1}, {"del\x7f", 1},          {"\x80", 1},  {"caf\xe9", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(chkwierd(c.input), c.expected) << '"' << c.input << '"';
}

// The text is never stepped back. For aab in aaab, the third a fails against b and counts as a new
// first character; the b then fails against the second a, so the result is -1.
TEST(Findstr, SingleForwardPass) {
  struct Case {
    const char* search;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"BEGIN SCHEMA", "  BEGIN SCHEMA 12", 2},
      {"aab", "aaab", -1},  // the match inside the failed partial match is missed
      {"aab", "xaab", 1},
      {"abc", "abc", 0},
      {"abc", "xxabc", 2},
      {"abcd", "abc", -1},  // longer than the text
      {"abc", "ab", -1},
      {"b", "abcb", 1},
      {"xyz", "abc", -1},
      {"abc", "", -1},
      {"", "abc", -1},
      {"", "", -1},
      {"ab", "aab", 1},  // the failing character is compared again from the start
  };
  for (const Case& c : cases)
    EXPECT_EQ(findstr(c.search, c.text), c.expected) << '"' << c.search << "\" in \"" << c.text << '"';
}

// A carriage return and a line feed each end a line, so \r\n gives an extra empty one. What
// exceeds capacity - 1 characters is dropped up to the line's end: with 4, abcdefg gives abc and
// the next call gives xy.
TEST(Freadst2, ReadsLinesAndLeavesTheEndOfFileState) {
  struct Line {
    std::string text;
    bool at_end;
  };
  struct Case {
    std::string content;
    int capacity;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"ab\r\ncd", 90, {{"ab", false}, {"", false}, {"cd", true}, {"", true}}},
      {"one\ntwo\n", 90, {{"one", false}, {"two", false}, {"", true}}},
      {"", 90, {{"", true}}},
      {"\n\n", 90, {{"", false}, {"", false}, {"", true}}},
      {"abcdefg\nxy\n", 4, {{"abc", false}, {"xy", false}, {"", true}}},
      {"abcdefg", 4, {{"abc", true}}},
      {"a\rb", 1, {{"", false}, {"", true}}},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    dir.write_file("lines.txt", c.content);
    std::FILE* file = std::fopen("lines.txt", "rb");
    ASSERT_NE(file, nullptr);
    for (const Line& line : c.lines) {
      Guarded out;
      freadst2(file, out.data(), c.capacity);
      EXPECT_EQ(std::string(out.data()), line.text) << '"' << c.content << '"';
      // The end shows only once a read runs into it: cd without a line end sets it at once, while
      // two\n needs one more call, which gives "".
      EXPECT_EQ(std::feof(file) != 0, line.at_end) << '"' << c.content << "\" at " << line.text;
      EXPECT_TRUE(out.untouched_from(static_cast<std::size_t>(c.capacity)));
    }
    std::fclose(file);
  }
}

// The capacity comes from the array: 90 bytes hold 89 characters and the terminator, and the other
// 31 of the 120 are skipped.
TEST(Freadst2, ArrayOverloadCutsAtTheArraySize) {
  testing_support::TempDir dir;
  const std::string long_line(120, 'x');
  dir.write_file("long.txt", long_line + "\nnext\n");
  std::FILE* file = std::fopen("long.txt", "rb");
  ASSERT_NE(file, nullptr);
  char line[90];
  freadst2(file, line);
  EXPECT_EQ(std::string(line), std::string(89, 'x'));
  freadst2(file, line);
  EXPECT_STREQ(line, "next");
  std::fclose(file);
}

}  // namespace
