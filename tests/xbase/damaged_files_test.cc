// Damaged and foreign files: each is refused or reported with a numbered
// engine message, never read past its end, never walked forever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"
#include "tests/xbase/independent_readers.h"
#include "tests/xbase/test_records.h"
#include "util/little_endian.h"

namespace {

// Bytes written over a good file, and the engine message they must bring.
struct Patch {
  const char* what;
  std::size_t offset;
  std::string bytes;
  int error;
};

class DamagedFilesTest : public ::testing::Test {
 protected:
  ~DamagedFilesTest() override { d4close_all(); }

  // WORK.DBF with `records` records keyed in WORK1.NDX, closed again.
  void make_files(int records) {
    const FIELD fields[] = {xbase_testing::field("NAME", 'C', 12), xbase_testing::field("NUM", 'N', 7)};
    ASSERT_GE(d4create("WORK", 2, fields, 0), 0);
    ASSERT_GE(i4index("WORK1", "NAME", 0, 0), 0);
    xbase_testing::append_keys(f4ref("NAME"), records, "N%06d", 7919, 100000);
    ASSERT_EQ(d4close_all(), 0);
  }

  void patch(const std::string& file, std::size_t offset, const std::string& bytes) {
    std::string content = dir_.read_file(file);
    content.replace(offset, bytes.size(), bytes);
    dir_.write_file(file, content);
  }

  void patch32(const std::string& file, std::size_t offset, std::uint32_t value) {
    unsigned char bytes[4];
    encode_le32(bytes, value);
    patch(file, offset, std::string(reinterpret_cast<char*>(bytes), 4));
  }

  // Runs `operation`, expecting -1 and the engine message numbered `error`.
  template <typename Operation>
  void expect_error(int error, Operation operation) {
    const int keys_before = console_->keys_awaited;
    testing::internal::CaptureStdout();
    const int result = operation();
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_NE(printed.find("Engine error " + std::to_string(error) + " "), std::string::npos) << printed;
    EXPECT_EQ(console_->keys_awaited, keys_before + 1);
  }

  // The number of a block that the root of WORK1.NDX names as child `i`.
  std::uint32_t root_child(int i) {
    const std::string ndx = dir_.read_file("WORK1.NDX");
    const auto* bytes = reinterpret_cast<const unsigned char*>(ndx.data());
    const std::uint32_t root = decode_le32(bytes);
    return decode_le32(bytes + root * 512 + 4 + static_cast<std::size_t>(i) * 20);
  }

  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
};

TEST_F(DamagedFilesTest, DataFileHeadersThatDoNotAddUpAreRefused) {
  const Patch cases[] = {
      {"record length", 10, std::string("\x15\x00", 2), 200},
      {"record count beyond the size", 4, std::string("\x00\x00\x01\x00", 4), 200},
      {"header length beyond the file", 8, std::string("\xff\xff", 2), 200},
      {"memo field", 32 + 32 + 11, "M", 210},
      {"unknown type", 32 + 11, "X", 210},
      {"field width zero", 32 + 16, std::string("\x00", 1), 200},
      {"no header end", 96, " ", 200},
  };
  for (const Patch& c : cases) {
    SCOPED_TRACE(c.what);
    make_files(3);
    patch("WORK.DBF", c.offset, c.bytes);
    expect_error(c.error, [] { return d4use("WORK"); });
  }
  make_files(3);
  dir_.write_file("WORK.DBF", dir_.read_file("WORK.DBF").substr(0, 40));
  expect_error(200, [] { return d4use("WORK"); });
}

TEST_F(DamagedFilesTest, ImpossibleIndexHeadersAreRefused) {
  const Patch cases[] = {
      {"key length zero", 12, std::string("\x00\x00", 2), 300},
      {"key length too long", 12, std::string("\xc8\x00", 2), 300},
      {"entry size", 18, std::string("\x18\x00", 2), 300},
      {"keys per block", 14, std::string("\x40\x00", 2), 300},
      {"key type", 16, std::string("\x07\x00", 2), 300},
      {"numeric key on a text field", 16, std::string("\x01\x00", 2), 300},
      {"root zero", 0, std::string("\x00\x00\x00\x00", 4), 300},
      {"root beyond the blocks", 0, std::string("\x00\x01\x00\x00", 4), 300},
      {"block count beyond the file", 4, std::string("\x00\x10\x00\x00", 4), 300},
      {"expression names no field", 24, "NOSUCH", 310},
      {"expression of another width", 24, std::string("NUM\0", 4), 320},
  };
  for (const Patch& c : cases) {
    SCOPED_TRACE(c.what);
    make_files(50);
    patch("WORK1.NDX", c.offset, c.bytes);
    ASSERT_GE(d4use("WORK"), 0);
    expect_error(c.error, [] { return i4open("WORK1"); });
    d4close_all();
  }
}

TEST_F(DamagedFilesTest, DamagedTreeBlocksAreReportedWhileWalking) {
  struct Case {
    const char* what;
    int child;         // which child pointer of the root to bend; -1 the last
    bool beyond_file;  // bent to a block beyond the file, else to the root
    bool at_open;      // found when the index is opened
  };
  const Case cases[] = {
      {"first child is the root: a cycle", 0, false, true},
      {"last child is the root", -1, false, false},
      {"a child beyond the file", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_files(2000);
    const std::string ndx = dir_.read_file("WORK1.NDX");
    const std::uint32_t root = decode_le32(reinterpret_cast<const unsigned char*>(ndx.data()));
    const int child = c.child >= 0 ? c.child
                                   : static_cast<int>(decode_le32(
                                         reinterpret_cast<const unsigned char*>(ndx.data()) + root * 512));
    ASSERT_NE(root_child(child), 0u);
    patch32("WORK1.NDX", root * 512 + 4 + static_cast<std::size_t>(child) * 20,
            c.beyond_file ? 5000 : root);
    ASSERT_GE(d4use("WORK"), 0);
    if (c.at_open) {
      expect_error(300, [] { return i4open("WORK1"); });
    } else {
      ASSERT_GE(i4open("WORK1"), 0);
      expect_error(300, [] {
        int result = d4top();
        for (int steps = 0; result == 0 && steps < 10000; ++steps) result = d4skip(1);
        return result;
      });
    }
    d4close_all();
  }
}

TEST_F(DamagedFilesTest, KeyCountAndRecordNumbersOfALeafAreChecked) {
  struct Case {
    const char* what;
    std::size_t offset_in_leaf;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"more keys than a block holds", 0, 26},
      {"a record number beyond the data file", 4 + 4, 99},
      {"record number zero", 4 + 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_files(3);  // the root is the only leaf
    patch32("WORK1.NDX", 512 + c.offset_in_leaf, c.value);
    ASSERT_GE(d4use("WORK"), 0);
    expect_error(300, [] { return i4open("WORK1") < 0 ? -1 : d4top(); });
    d4close_all();
  }
}

// A header whose block count is below the blocks the tree uses: new blocks
// go after the end of the file, not over blocks in use.
TEST_F(DamagedFilesTest, ABlockCountBelowTheBlocksInUseOverwritesNothing) {
  make_files(3000);
  const auto append_more = [](int count) {
    ASSERT_GE(d4use("WORK"), 0);
    ASSERT_GE(i4open("WORK1"), 0);
    xbase_testing::append_keys(f4ref("NAME"), count, "M%06d", 7717, 100000);
    ASSERT_EQ(d4close_all(), 0);
  };
  append_more(1500);
  patch32("WORK1.NDX", 4, 157);
  append_more(2000);
  xbase_testing::expect_sound("WORK.DBF", {{"WORK1.NDX", "NAME"}}, 6500);
  EXPECT_EQ(console_->keys_awaited, 0);
}

// Random damage, many times over: whatever the engine answers, it ends,
// and under the sanitizers it reads nothing outside what it owns.
TEST_F(DamagedFilesTest, RandomDamageNeverCrashesOrHangs) {
  make_files(2000);
  const std::string data = dir_.read_file("WORK.DBF");
  const std::string index = dir_.read_file("WORK1.NDX");
  std::mt19937 random(4242);
  constexpr int kStepLimit = 500000;  // beyond what any tree of 2000 keys can give
  for (int round = 0; round < 150; ++round) {
    std::string damaged_data = data;
    std::string damaged_index = index;
    std::string& target = round % 3 == 0 ? damaged_data : damaged_index;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Most damage goes where the structure lives: headers and block counts.
      const std::size_t span = random() % 2 == 0 ? std::min<std::size_t>(target.size(), 1100) : target.size();
      target[random() % span] = static_cast<char>(random());
    }
    if (round % 10 == 9) target.resize(random() % target.size());
    dir_.write_file("WORK.DBF", damaged_data);
    dir_.write_file("WORK1.NDX", damaged_index);
    testing::internal::CaptureStdout();
    if (d4use("WORK") >= 0 && i4open("WORK1") >= 0) {
      int steps = 0;
      for (int result = d4top(); result == 0 && steps < kStepLimit; result = d4skip(1)) ++steps;
      EXPECT_LT(steps, kStepLimit) << "round " << round;
      steps = 0;
      for (int result = d4bottom(); result == 0 && steps < kStepLimit; result = d4skip(-1)) ++steps;
      EXPECT_LT(steps, kStepLimit) << "round " << round;
      for (const char* key : {"N0", "N05", "N099999", "Z"}) d4seek(key);
      f4replace(f4ref("NAME"), "NEWKEY");
      d4write(0);
    }
    d4close_all();
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
