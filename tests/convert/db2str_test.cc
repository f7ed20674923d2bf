// db2str on stored fields that str2db did not write, its failures, and
// fixdbfld's preparation of a field's text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/access/engine.h"
#include "db/convert/convert.h"
#include "tests/convert/work_file.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"

namespace {

using convert_testing::bytes_of;
using convert_testing::WorkFile;
using namespace std::string_literals;

class Db2str : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
};

// Each stored form decodes into exactly its member's bytes; the byte after
// the member stays as it was.
TEST_F(Db2str, DecodesEachStoredForm) {
  const struct {
    char code;
    int db_len;
    int dec_pos;
    std::string stored;
    std::string member;
  } cases[] = {
      {'0', 5, 0, "  -42", bytes_of<std::int32_t>(-42)},
      {'0', 5, 0, "     ", bytes_of<std::int32_t>(0)},
      {'1', 6, 2, "  12.34", bytes_of(12.34)},  // all seven characters are read
      {'2', 2, 0, "\x9A\xBC", bytes_of<std::int32_t>(5678)},  // bytes above 80 hex decoded
      {'2', 4, 0, "    ", bytes_of<std::int32_t>(0)},
      {'3', 5, 5, "\x44\x44\x56\x78\x9A", bytes_of(1.23456)},
      {'3', 4, 2, "    ", bytes_of(0.0)},
      {'4', 5, 0, "AB   ", "AB   \0"s},
      {'4', 5, 0, "A\x01" "B\x7F\x81", "A B\x7F\x81\0"s},  // a control character blanked
      {'4', 1, 0, "Z", "Z"},                               // no zero byte
      {'5', 7, 0, "\x83\x0A\x1C\x48\xB1\xA3\xC8", "ABCDEFGH\0"s},
      {'6', 6, 0, "911231", "911231\0"s},
      {'7', 3, 0, "\xD5\x56\x75", "911231\0"s},
      {'8', 8, 0, "19911231", "911231\0"s},
      {'8', 8, 0, "        ", "      \0"s},
      {'9', 4, 0, "\x5D\xD5\x56\x75", "911231\0"s},
      {'A', 1, 0, "\x80", "ynnnnnnn"},
      {'A', 1, 0, " ", "nnynnnnn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + " stored \"" + c.stored + '"');
    WorkFile file({{"FIELD", c.code, c.db_len, c.dec_pos}});
    ASSERT_EQ(f4replace_bytes(file.layout[0].fld_ref[0], c.stored.data(),
                              static_cast<int>(c.stored.size())),
              0);
    ASSERT_EQ(d4write(0), 0);
    ASSERT_EQ(d4go(1), 0);
    char member[16];
    std::memset(member, '#', sizeof member);
    db2str(member, file.layout, 0);
    EXPECT_EQ(std::string(member, c.member.size()), c.member);
    EXPECT_EQ(member[c.member.size()], '#');
  }
}

TEST_F(Db2str, InvalidStructurePointerWritesNothing) {
  WorkFile file({{"FIELD", '4', 3, 0}});
  for (void* pointer : {static_cast<void*>(nullptr), reinterpret_cast<void*>(50)}) {
    testing::internal::CaptureStdout();
    db2str(pointer, file.layout, 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error, db_struct pointer is invalid\n");
  }
}

// A bad field reference stops the walk: the members before it are written,
// the rest of the structure is untouched.
TEST_F(Db2str, BadFieldReferenceStopsAtThatField) {
  WorkFile file({{"ONE", '4', 3, 0}, {"TWO", '0', 4, 0}, {"THREE", '4', 3, 0}, {"FOUR", '4', 3, 0}});
  const double two = 12;
  ASSERT_EQ(f4replace(file.layout[0].fld_ref[0], "ABC"), 0);
  ASSERT_EQ(f4replace(file.layout[0].fld_ref[1], &two), 0);
  ASSERT_EQ(f4replace(file.layout[0].fld_ref[2], "DEF"), 0);
  db_layout layouts[2] = {};
  layouts[1] = file.layout[0];  // database number 1 shows in the message
  layouts[1].fld_ref[2] = 4242;

  testing::internal::CaptureStdout();
  const char* engine_text = f4str(4242);  // what the engine itself says about it
  std::fflush(stdout);
  const std::string engine_output = testing::internal::GetCapturedStdout();
  ASSERT_EQ(engine_text, nullptr);

  char record[16];
  std::memset(record, '#', sizeof record);
  testing::internal::CaptureStdout();
  db2str(record, layouts, 1);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            engine_output + "Error, f4str on db 1 fld 2 was zero");
  EXPECT_EQ(std::string(record, 4), "ABC\0"s);
  EXPECT_EQ(std::string(record + 4, 4), bytes_of<std::int32_t>(12));
  EXPECT_EQ(std::string(record + 8, 8), std::string(8, '#'));
}

// A field wider than the work buffers is skipped with a message; the fields
// after it are still read.
TEST_F(Db2str, FieldBeyondTheWorkBuffersIsSkipped) {
  WorkFile file({{"WIDE", '6', 81, 0}, {"NUMBER", '0', 4, 0}});
  const double number = 99;
  ASSERT_EQ(f4replace(file.layout[0].fld_ref[0], "911231"), 0);
  ASSERT_EQ(f4replace(file.layout[0].fld_ref[1], &number), 0);
  char record[12];
  std::memset(record, '#', sizeof record);
  testing::internal::CaptureStdout();
  db2str(record, file.layout, 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error, db 0 fld 0 is too wide to convert\n");
  EXPECT_EQ(std::string(record, 8), std::string(8, '#'));  // the member and the filler
  EXPECT_EQ(std::string(record + 8, 4), bytes_of<std::int32_t>(99));
}

// Plain text fields lose their control characters and keep the letters of
// the code page; packed fields keep every byte. The text ends at the field's
// stored width.
TEST(Fixdbfld, BlanksControlCharactersOfPlainTextOnly) {
  const struct {
    char code;
    int db_len;
    std::string work;
    std::string fixed;
  } cases[] = {
      {'4', 5, "A\x01\0\x1F\x7F"s, "A   \x7F"},
      {'4', 3, "\x81\x9A\xFF", "\x81\x9A\xFF"},     // M\x81ller stays apart from M\x94ller
      {'0', 3, "\x01" "23", " 23"},
      {'1', 4, "1\t2.5XYZ", "1 2.5"},               // numeric f is one wider
      {'6', 6, "\r91231", " 91231"},
      {'8', 8, "1991\n231XY", "1991 231"},          // a dBASE date is 8 wide
      {'2', 2, "\x01\x02", "\x01\x02"},
      {'3', 2, "\x10\x1F", "\x10\x1F"},
      {'5', 3, "\x83\x09\0"s, "\x83\x09\0"s},
      {'7', 3, "\x01\x02\x03", "\x01\x02\x03"},
      {'9', 4, "\x64\0\x01\x02"s, "\x64\0\x01\x02"s},
      {'A', 1, "\0"s, "\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code);
    db_layout d{};
    d.num_flds = 2;
    d.fld_db_type[1] = c.code;
    d.db_len[1] = static_cast<std::int16_t>(c.db_len);
    char work[81];
    std::memset(work, 'Z', sizeof work);
    std::memcpy(work, c.work.data(), c.work.size());
    fixdbfld(work, &d, 0, 1);
    EXPECT_EQ(std::string(work, c.fixed.size()), c.fixed);
    EXPECT_EQ(work[c.fixed.size()], '\0');
  }
}

// Every byte value at every place of texts of many widths, short and long,
// is prepared as it would be alone: blank below a blank, else kept.
TEST(Fixdbfld, PreparesEveryByteAtEveryPlaceOfAPlainText) {
  for (const int width : {1, 7, 8, 9, 12, 15, 16, 17, 40, 79, 80}) {
    for (int start = 0; start < 256; start += 16) {
      SCOPED_TRACE("width " + std::to_string(width) + " start " + std::to_string(start));
      db_layout d{};
      d.num_flds = 1;
      d.fld_db_type[0] = '4';
      d.db_len[0] = static_cast<std::int16_t>(width);
      char work[81];
      std::string expected;
      for (int i = 0; i < width; ++i) {
        const auto byte = static_cast<unsigned char>(start + i * 7);
        work[i] = static_cast<char>(byte);
        expected += static_cast<char>(byte < ' ' ? ' ' : byte);
      }
      work[width] = 'Z';
      fixdbfld(work, &d, 0, 0);
      EXPECT_EQ(std::string(work, static_cast<std::size_t>(width)), expected);
      EXPECT_EQ(work[width], '\0');
    }
  }
}

}  // namespace
