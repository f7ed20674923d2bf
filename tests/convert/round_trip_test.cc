// Record structures through a real data file and back: str2db, d4write,
// d4go, db2str, with the stored form checked in between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "db/access/engine.h"
#include "db/convert/convert.h"
#include "tests/convert/work_file.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"

namespace {

using convert_testing::WorkFile;
using namespace std::string_literals;

// One member for every field type. Packing to 2 bytes gives exactly the
// record structure rule: numbers at even positions, no other fillers.
#pragma pack(push, 2)
struct AllTypes {
  char name[13];           // char 12
  std::int32_t count;      // numeric i 7: after one filler at 13
  char initial;            // char 1: one byte, no zero byte
  double amount;           // numeric f 8, 2 decimals: after a filler at 19
  char word[12];           // char 11
  std::int32_t packed_i;   // packed dc i 4: at 40, no filler
  double packed_f;         // packed dc f 4, 2 decimals
  char packed_text[9];     // packed char 7: eight characters
  char ymd[7];             // date ymd
  char ymd_pk[7];          // date ymd pk
  char db4[7];             // date db4
  char db4_pk[7];          // date db4 pk
  char flags[8];           // bit flags: eight characters, no zero byte
  std::int32_t last;       // numeric i 5: after a filler at 97
};
#pragma pack(pop)

static_assert(offsetof(AllTypes, count) == 14 && offsetof(AllTypes, initial) == 18);
static_assert(offsetof(AllTypes, amount) == 20 && offsetof(AllTypes, word) == 28);
static_assert(offsetof(AllTypes, packed_i) == 40 && offsetof(AllTypes, packed_text) == 52);
static_assert(offsetof(AllTypes, flags) == 89 && offsetof(AllTypes, last) == 98);

const std::initializer_list<convert_testing::FieldSpec> kAllTypes = {
    {"NAME", '4', 12, 0},   {"COUNT", '0', 7, 0},   {"INITIAL", '4', 1, 0},
    {"AMOUNT", '1', 8, 2},  {"WORD", '4', 11, 0},   {"PACKED_I", '2', 4, 0},
    {"PACKED_F", '3', 4, 2}, {"PACKED_TX", '5', 7, 0}, {"YMD", '6', 6, 0},
    {"YMD_PK", '7', 3, 0},  {"DB4", '8', 8, 0},     {"DB4_PK", '9', 4, 0},
    {"FLAGS", 'A', 1, 0},   {"LAST", '0', 5, 0},
};

AllTypes sample() {
  AllTypes s{};
  std::strcpy(s.name, "ALICE JONES ");
  s.count = -123456;
  s.initial = 'X';
  s.amount = 1234.56;
  std::strcpy(s.word, "M\x81ller  abc");  // a national letter of the DOS code page
  s.packed_i = -1234;
  s.packed_f = 12.5;
  std::strcpy(s.packed_text, "ABCDEFGH");
  std::strcpy(s.ymd, "911231");
  std::strcpy(s.ymd_pk, "911231");
  std::strcpy(s.db4, "911231");
  std::strcpy(s.db4_pk, "000101");
  std::memcpy(s.flags, "ynynynnn", 8);
  s.last = 77;
  return s;
}

class RecordConversion : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
};

TEST_F(RecordConversion, StoresEveryFieldTypeInItsFileForm) {
  WorkFile file(kAllTypes);
  const AllTypes record = sample();
  ASSERT_EQ(str2db(&record, file.layout, 0), 0);
  const struct {
    int fld;
    std::string stored;
  } cases[] = {
      {0, "ALICE JONES "},
      {1, "-123456"},
      {2, "X"},
      {3, "  1234.56"},
      {4, "M\x81ller  abc"},
      {5, "\x24\x44\x56\x78"},                  // -0001234
      {6, "\x44\x44\x56\x94"},                  // 00001250
      {7, "\x83\x0A\x1C\x48\xB1\xA3\xC8"},      // A to H, 7 bits each
      {8, "911231"},
      {9, "\xD5\x56\x75"},
      {10, "19911231"},
      {11, "\x64\x44\x45\x45"},                 // 20000101
      {12, "\xA8"},
      {13, "   77"},
  };
  for (const auto& c : cases) EXPECT_EQ(file.stored(c.fld), c.stored) << "field " << c.fld;
  EXPECT_EQ(console_->keys_awaited, 0);
}

TEST_F(RecordConversion, EveryFieldTypeReadsBackAsWritten) {
  WorkFile file(kAllTypes);
  const AllTypes record = sample();
  ASSERT_EQ(file.append(&record), 0);
  ASSERT_EQ(d4go(1), 0);
  AllTypes back{};
  db2str(&back, file.layout, 0);

  EXPECT_STREQ(back.name, record.name);
  EXPECT_EQ(std::int32_t{back.count}, std::int32_t{record.count});
  EXPECT_EQ(back.initial, record.initial);
  EXPECT_EQ(double{back.amount}, double{record.amount});
  EXPECT_STREQ(back.word, record.word);
  EXPECT_EQ(std::int32_t{back.packed_i}, std::int32_t{record.packed_i});
  EXPECT_EQ(double{back.packed_f}, double{record.packed_f});
  EXPECT_STREQ(back.packed_text, record.packed_text);
  EXPECT_STREQ(back.ymd, record.ymd);
  EXPECT_STREQ(back.ymd_pk, record.ymd_pk);
  EXPECT_STREQ(back.db4, record.db4);
  EXPECT_STREQ(back.db4_pk, record.db4_pk);
  EXPECT_EQ(std::string(back.flags, 8), std::string(record.flags, 8));
  EXPECT_EQ(std::int32_t{back.last}, std::int32_t{record.last});
  // Nothing outside the members was written: the fillers stay as they were.
  EXPECT_EQ(std::memcmp(&back, &record, sizeof back), 0);
}

// The century goes in front of a dBASE date on writing and is dropped on
// reading: years up to 50 are 20YY, later ones (from 51) 19YY.
TEST_F(RecordConversion, DbaseDatesGetTheirCentury) {
  struct Dates {
    char db4[7];
    char db4_pk[7];
  };
  WorkFile file({{"DB4", '8', 8, 0}, {"DB4_PK", '9', 4, 0}});
  const struct {
    const char* member;
    std::string db4;
    std::string db4_pk;
  } cases[] = {
      {"911231", "19911231", "\x5D\xD5\x56\x75"},
      {"501231", "20501231", "\x64\x94\x56\x75"},
      {"510101", "19510101", "\x5D\x95\x45\x45"},
      {"000101", "20000101", "\x64\x44\x45\x45"},
  };
  for (const auto& c : cases) {
    Dates record{};
    std::strcpy(record.db4, c.member);
    std::strcpy(record.db4_pk, c.member);
    ASSERT_EQ(file.append(&record), 0) << c.member;
    EXPECT_EQ(file.stored(0), c.db4);
    EXPECT_EQ(file.stored(1), c.db4_pk);
  }
  for (long n = 1; n <= static_cast<long>(std::size(cases)); ++n) {
    ASSERT_EQ(d4go(n), 0);
    Dates back{};
    db2str(&back, file.layout, 0);
    EXPECT_STREQ(back.db4, cases[n - 1].member);
    EXPECT_STREQ(back.db4_pk, cases[n - 1].member);
  }
}

// A packed dc f value is rounded to its decimals (from its exact binary
// value, halves away from zero) and keeps its sign, also when it rounds to
// zero; it reads back as the rounded value.
TEST_F(RecordConversion, PackedDecimalsWithDecimalsRoundAndKeepTheSign) {
  const struct {
    int dec_pos;
    double value;
    std::string stored;  // the packed digits of 2 x 4 characters
    double back;
  } cases[] = {
      {2, -12.5, "\x24\x44\x56\x94", -12.5},     // -0001250
      {2, -0.004, "\x24\x44\x44\x44", -0.0},     // -0000000
      {2, 0.004, "\x44\x44\x44\x44", 0.0},       // 00000000
      {2, 12.346, "\x44\x44\x56\x79", 12.35},    // 00001235
      {2, 1.005, "\x44\x44\x45\x44", 1.0},       // stored just below 1.005
      {2, -2.675, "\x24\x44\x46\xAB", -2.67},    // -0000267, stored just above -2.675
      {2, -0.125, "\x24\x44\x44\x57", -0.13},    // an exact half: away from zero
      {2, 99.995, "\x44\x45\x44\x44", 100.0},    // 00010000
      {0, -2.5, "\x24\x44\x44\x47", -3.0},       // -0000003
      {3, -1.0005, "\x24\x44\x54\x44", -1.0},    // -0001000, stored just above -1.0005
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " with " + std::to_string(c.dec_pos) + " places");
    WorkFile file({{"PACKED_F", '3', 4, c.dec_pos}});
    ASSERT_EQ(file.append(&c.value), 0);
    EXPECT_EQ(file.stored(0), c.stored);
    ASSERT_EQ(d4go(1), 0);
    double back = 1;
    db2str(&back, file.layout, 0);
    EXPECT_EQ(back, c.back);
    EXPECT_EQ(std::signbit(back), std::signbit(c.back));
  }
}

// An empty or blank date is no error: a dBASE date stays blank and reads
// back as six blanks, a packed date reads back as it was written.
TEST_F(RecordConversion, EmptyAndBlankDatesAreStoredWithoutComplaint) {
  struct Dates {
    char db4[7];
    char db4_pk[7];
    char ymd_pk[7];
  };
  WorkFile file({{"DB4", '8', 8, 0}, {"DB4_PK", '9', 4, 0}, {"YMD_PK", '7', 3, 0}});
  const struct {
    const char* member;
    std::string db4_pk_stored;
    const char* db4_back;
  } cases[] = {
      {"", "\x64   ", "      "},
      {"      ", "\x64\x11\x11\x11", "      "},
  };
  long record_number = 0;
  for (const auto& c : cases) {
    Dates record{};
    std::strcpy(record.db4, c.member);
    std::strcpy(record.db4_pk, c.member);
    std::strcpy(record.ymd_pk, c.member);
    testing::internal::CaptureStdout();
    const int result = file.append(&record);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(result, 0) << '"' << c.member << '"';
    EXPECT_EQ(file.stored(0), "        ");
    EXPECT_EQ(file.stored(1), c.db4_pk_stored);

    ASSERT_EQ(d4go(++record_number), 0);
    Dates back{};
    db2str(&back, file.layout, 0);
    EXPECT_STREQ(back.db4, c.db4_back);
    EXPECT_STREQ(back.db4_pk, c.member);
    EXPECT_STREQ(back.ymd_pk, c.member);
  }
  EXPECT_EQ(console_->keys_awaited, 0);
}

// Packed values whose bytes include a zero byte keep their exact length: as
// text they would be cut, and all-clear flags would read back as the third
// flag set.
TEST_F(RecordConversion, PackedValuesHoldingAZeroByteReadBackAsWritten) {
  struct Packed {
    char flags[8];
    char text[4];  // packed char 3: the blank's low bits make the last byte 0
  };
  WorkFile file({{"FLAGS", 'A', 1, 0}, {"TEXT", '5', 3, 0}});
  Packed record{};
  std::memcpy(record.flags, "nnnnnnnn", 8);
  std::strcpy(record.text, "AB ");
  ASSERT_EQ(file.append(&record), 0);
  EXPECT_EQ(file.stored(0), "\0"s);
  EXPECT_EQ(file.stored(1), "\x83\x09\x00"s);

  ASSERT_EQ(d4go(1), 0);
  Packed back{};
  db2str(&back, file.layout, 0);
  EXPECT_EQ(std::string(back.flags, 8), "nnnnnnnn");
  EXPECT_STREQ(back.text, "AB ");
}

// A char field of length 11 ends at an even position, so the integer after it
// follows with no filler; a field of an unknown type takes no room and is
// neither stored nor read.
TEST_F(RecordConversion, UnknownFieldTypeTakesNoRoomInTheStructure) {
#pragma pack(push, 2)
  struct WordThenNumber {
    char word[12];
    std::int32_t number;
  };
#pragma pack(pop)
  static_assert(offsetof(WordThenNumber, number) == 12);
  WorkFile file({{"WORD", '4', 11, 0}, {"ODD", 'Z', 4, 0}, {"NUMBER", '0', 6, 0}});
  const WordThenNumber record{"HELLO WORLD", 314159};
  ASSERT_EQ(file.append(&record), 0);
  EXPECT_EQ(file.stored(1), "    ");
  EXPECT_EQ(file.stored(2), "314159");

  ASSERT_EQ(d4go(1), 0);
  WordThenNumber back{};
  db2str(&back, file.layout, 0);
  EXPECT_STREQ(back.word, "HELLO WORLD");
  EXPECT_EQ(std::int32_t{back.number}, 314159);
}

// Short texts come back blank-filled to the member's width.
TEST_F(RecordConversion, ShortTextsReadBackBlankFilled) {
  struct Texts {
    char word[6];
    char packed[9];  // packed char 7
  };
  WorkFile file({{"WORD", '4', 5, 0}, {"PACKED", '5', 7, 0}});
  Texts record{};
  std::strcpy(record.word, "AB");
  std::strcpy(record.packed, "XYZ");
  ASSERT_EQ(file.append(&record), 0);
  ASSERT_EQ(d4go(1), 0);
  Texts back{};
  db2str(&back, file.layout, 0);
  EXPECT_STREQ(back.word, "AB   ");
  EXPECT_STREQ(back.packed, "XYZ     ");
}

}  // namespace
