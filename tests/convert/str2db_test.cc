// str2db's failures: what it prints, whether it waits for a key, and that
// it stops at the failing field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "db/access/engine.h"
#include "db/convert/convert.h"
#include "tests/convert/work_file.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"

namespace {

using convert_testing::WorkFile;

// Standard output and key waits of one action.
struct Seen {
  std::string output;
  int keys_awaited;
};

class Str2db : public testing::Test {
 protected:
  Seen run(const std::function<int()>& action, int* result) {
    const int keys_before = console_->keys_awaited;
    testing::internal::CaptureStdout();
    *result = action();
    std::fflush(stdout);
    return {testing::internal::GetCapturedStdout(), console_->keys_awaited - keys_before};
  }

  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
};

constexpr std::int32_t kBadReference = 4242;

#pragma pack(push, 2)
struct NumberThenText {
  std::int32_t number;
  char text[6];
};
#pragma pack(pop)

TEST_F(Str2db, NumberTooWideForItsFieldStopsTheWalkAfterAKeyWait) {
  WorkFile file({{"NUMBER", '0', 3, 0}, {"TEXT", '4', 5, 0}});
  const NumberThenText first{7, "FIRST"};
  ASSERT_EQ(file.append(&first), 0);

  const NumberThenText too_wide{12345, "LATER"};
  int result = 0;
  const Seen seen = run([&] { return str2db(&too_wide, file.layout, 0); }, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(seen.output, "F4REPLACE ERROR = -3\n"
                         "f4replace err scrn-fld# 0 db# 0 elem# 0 ref# " +
                             std::to_string(file.layout[0].fld_ref[0]) +
                             " = -3\n"
                             "HIT ANY KEY TO CONTINUE\n");
  EXPECT_EQ(seen.keys_awaited, 1);
  EXPECT_EQ(file.stored(1), "FIRST");  // the field after the failing one is untouched
}

// A store the engine refuses: every type reports the three lines and waits
// for a key, except a char field, which prints one line and goes on at once.
TEST_F(Str2db, FailedStoreIsReportedByFieldType) {
  const struct {
    char code;
    int db_len;
    bool key_wait;
  } cases[] = {
      {'0', 5, true}, {'1', 5, true}, {'2', 4, true}, {'3', 4, true},
      {'4', 5, false}, {'5', 7, true}, {'6', 6, true}, {'7', 3, true},
      {'8', 8, true}, {'9', 4, true}, {'A', 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code);
    WorkFile file({{"TEXT", '4', 3, 0}, {"FIELD", c.code, c.db_len, 0}});
    file.layout[0].fld_ref[1] = kBadReference;
    // The member at position 4: a zero number, or a valid date for the texts.
    char record[24] = {'A', 'B', 'C', '\0'};
    if (c.code > '3') std::memcpy(record + 4, "911231", 6);

    // The engine's own answer to the bad reference: its result and its key
    // wait; its message, which names the operation, comes before str2db's.
    int engine_result = 0;
    const Seen engine = run([&] { return f4replace(kBadReference, "1"); }, &engine_result);
    ASSERT_NE(engine_result, 0);

    int result = 0;
    const Seen seen = run([&] { return str2db(record, file.layout, 0); }, &result);
    EXPECT_EQ(result, -1);
    const std::string line = "f4replace err scrn-fld# 1 db# 0 elem# 1 ref# 4242 = " +
                             std::to_string(engine_result) + "\n";
    const std::string expected =
        c.key_wait ? "F4REPLACE ERROR = " + std::to_string(engine_result) + "\n" + line +
                         "HIT ANY KEY TO CONTINUE\n"
                   : line;
    ASSERT_GE(seen.output.size(), expected.size());
    EXPECT_EQ(seen.output.substr(seen.output.size() - expected.size()), expected);
    EXPECT_EQ(seen.keys_awaited, engine.keys_awaited + (c.key_wait ? 1 : 0));
    EXPECT_EQ(file.stored(0), "ABC");  // the fields before it are stored
  }
}

// A packed number that does not fit its digits is refused instead of being
// stored blank, which would read back as 0.
TEST_F(Str2db, PackedNumberThatDoesNotFitIsRefused) {
  const struct {
    char code;
    int db_len;
    int dec_pos;
    double value;
    const char* message;
  } cases[] = {
      {'2', 2, 0, 12345, "Number is too big"},
      {'2', 2, 0, -1234, "Number is too big"},  // the sign takes a digit
      {'3', 2, 2, 123, "Number is too big"},
      {'3', 39, 2, 1e300, "Number is too big"},
      {'3', 4, 2, NAN, "This field must be numeric"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + " value " + std::to_string(c.value));
    WorkFile file({{"FIELD", c.code, c.db_len, c.dec_pos}});
    char record[8] = {};
    if (c.code == '2') {
      const auto value = static_cast<std::int32_t>(c.value);
      std::memcpy(record, &value, sizeof value);
    } else {
      std::memcpy(record, &c.value, sizeof c.value);
    }
    int result = 0;
    const Seen seen = run([&] { return str2db(record, file.layout, 0); }, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.output, std::string(c.message) + ": db# 0 fld# 0\n");
    EXPECT_EQ(seen.keys_awaited, 0);
    EXPECT_EQ(file.stored(0), std::string(static_cast<std::size_t>(c.db_len), ' '));
  }
}

// Fields whose text would outgrow the 80-byte work buffers are refused; the
// longest ones that fit are stored and read back whole.
TEST_F(Str2db, FieldsBeyondTheWorkBuffersAreRefused) {
  const struct {
    char code;
    int db_len;
    bool fits;
  } cases[] = {
      {'4', 79, true},  {'4', 80, false},  // char: 79 characters and a zero byte
      {'5', 69, true},  {'5', 70, false},  // packed char: 78 and 80 characters
      {'2', 39, true},  {'2', 40, false},  // packed dc: two digits a byte
      {'3', 39, true},  {'3', 40, false},
      {'6', 80, true},  {'6', 81, false},  // stored width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + " length " + std::to_string(c.db_len));
    WorkFile file({{"FIELD", c.code, c.db_len, 0}});
    char record[96];
    std::memset(record, 'x', sizeof record);
    record[sizeof record - 1] = '\0';
    const std::int32_t number = 42;
    if (c.code == '2') std::memcpy(record, &number, sizeof number);
    const double real = 42;
    if (c.code == '3') std::memcpy(record, &real, sizeof real);

    int result = 0;
    const Seen seen = run([&] { return str2db(record, file.layout, 0); }, &result);
    if (!c.fits) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(seen.output, "Error, db 0 fld 0 is too wide to convert\n");
      continue;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(seen.output, "");
    char back[96];
    std::memset(back, 0, sizeof back);
    db2str(back, file.layout, 0);
    // The member's bytes without its zero byte; numbers whole.
    const int size = member_place(0, c.code, c.db_len).size;
    const int compared = c.code == '2' || c.code == '3' ? size : size - 1;
    EXPECT_EQ(std::memcmp(back, record, static_cast<std::size_t>(compared)), 0);
  }
}

}  // namespace
