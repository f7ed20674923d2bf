// Files the engine writes, read by independent readers (Python's dbfread, an
// NDX checker of our own written from the published layout, and Perl's
// XBase::Index), and files an independent writer made, read and extended by
// the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "tests/support/recording_console.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/xbase/independent_readers.h"
#include "tests/xbase/test_records.h"

namespace {

using xbase_testing::expect_sound;
using xbase_testing::run_script;

// The final newline adds no empty entry: "a\nb\n" gives two lines and empty text gives none, so a
// script's whole output can be compared with a plain list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using xbase_testing::field;
using xbase_testing::field_text;

class InteropTest : public ::testing::Test {
 protected:
  // The checker scripts live in the source tree.
  void SetUp() override { TWOFOLD_SKIP_WITHOUT_SOURCE_TREE(); }
  // Runs even when an assertion ends a test early, and before the members are destroyed, so the
  // engine lets go of its files while dir_ still exists.
  ~InteropTest() override { d4close_all(); }
  // Tests name files without a folder, both to the engine and to the scripts it runs beside, so
  // both depend on one current folder.
  testing_support::TempDir dir_;
  testing_support::ScopedRecordingConsole console_;
};

TEST_F(InteropTest, DbfreadReadsEveryValueTheEngineWrote) {
  // The mixed-case "Amount" is deliberate: it is looked up as AMOUNT below, and the dump must list
  // it in capitals too.
  const FIELD fields[] = {field("name", 'C', 10), field("Amount", 'N', 9, 2),
                          field("COUNT", 'N', 5), field("BORN", 'D', 8)};
  ASSERT_GE(d4create("PEOPLE", 4, fields, 0), 0);
  const std::int32_t name = f4ref("NAME"), amount = f4ref("AMOUNT"), count = f4ref("COUNT"),
                     born = f4ref("BORN");
  struct Row {
    const char* name;
    double amount;
    double count;
    const char* born;
    bool deleted;
    const char* seen;  // as dbfread gives it
  };
  // The rows sit at the limits of the fields: 999999.99 takes all nine characters of N 9,2 and
  // 99999 all five of N 5, while the empty date must come back as None.
  const Row rows[] = {
      {"Smith", 1234.5, 42, "19991231", false, "live|Smith|1234.50|42|19991231"},
      {"O'Hara Jr.", -0.25, -7, "20000229", true, "deleted|O'Hara Jr.|-0.25|-7|20000229"},
      {"Empty", 0, 0, "", false, "live|Empty|0.00|0|None"},
      {"Wide", 999999.99, 99999, "18000101", false, "live|Wide|999999.99|99999|18000101"},
      {"Gone", 3, 3, "20240101", true, "deleted|Gone|3.00|3|20240101"},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(f4replace(name, row.name), 0);
    ASSERT_EQ(f4replace(amount, &row.amount), 0);
    ASSERT_EQ(f4replace(count, &row.count), 0);
    f4replace(born, row.born);
    ASSERT_EQ(d4write(0), 0);
    // d4delete takes no record number, so this relies on the record just appended still being the
    // current one.
    if (row.deleted) {
      ASSERT_EQ(d4delete(), 0);
    }
  }
  // The script is another process reading from disk, so the table is closed before it runs.
  ASSERT_EQ(d4close_all(), 0);

  const auto [status, output] = run_script("dbf_dump.py", "PEOPLE.DBF");
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> expected{"fields NAME:C:10:0 AMOUNT:N:9:2 COUNT:N:5:0 BORN:D:8:0"};
  // The dump lists live records first and then deleted ones, each group in record order: Smith,
  // Empty, Wide, then O'Hara Jr., Gone.
  for (const bool deleted : {false, true}) {
    for (const Row& row : rows) {
      if (row.deleted == deleted) expected.push_back(row.seen);
    }
  }
  EXPECT_EQ(lines_of(output), expected);
}

TEST_F(InteropTest, IndependentReaderAcceptsALargeIndexWithDuplicates) {
  const FIELD fields[] = {field("THEKEY", 'C', 12), field("NUM", 'N', 7)};
  ASSERT_GE(d4create("BIG", 2, fields, 0), 0);
  // Created while the table is still empty, so every key arrives through d4write instead of a
  // build over existing records.
  ASSERT_GE(i4index("BIG1", "thekey", 0, 0), 0);
  const std::int32_t key = f4ref("THEKEY");
  std::mt19937 random(12345);
  std::vector<std::string> keys;
  for (int i = 0; i < 100000; ++i) {
    char text[13];
    // About one record in four repeats an earlier key. The emptiness test must come first, since
    // the first pass would otherwise take a remainder by zero.
    if (!keys.empty() && random() % 4 == 0) {
      std::snprintf(text, sizeof text, "%s", keys[random() % keys.size()].c_str());
    } else {
      // Eight and four hex digits fill the 12-character field exactly; text has one more byte for
      // the terminator.
      std::snprintf(text, sizeof text, "%08x%04x", static_cast<unsigned>(random()),
                    static_cast<unsigned>(random() % 0x10000));
    }
    keys.emplace_back(text);
    ASSERT_EQ(f4replace(key, text), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  ASSERT_EQ(d4close_all(), 0);

  expect_sound("BIG.DBF", {{"BIG1.NDX", "THEKEY"}}, 100000);
  // Run once more because expect_sound keeps the output to itself. The depth check makes the test
  // fail if the tree stays too shallow to have a level between root and leaves.
  const auto [status, output] = run_script("ndx_check.py", "BIG.DBF BIG1.NDX");
  int depth = 0;
  ASSERT_EQ(std::sscanf(output.c_str(), "OK depth=%d", &depth), 1) << output;
  EXPECT_GE(depth, 3);
}

TEST_F(InteropTest, IndependentReaderAcceptsNumericDateAndUniqueIndexes) {
  const FIELD fields[] = {field("NAME", 'C', 6), field("QTY", 'N', 8, 2), field("BORN", 'D', 8)};
  ASSERT_GE(d4create("MIXED", 3, fields, 0), 0);
  const std::int32_t name = f4ref("NAME"), qty = f4ref("QTY"), born = f4ref("BORN");
  std::mt19937 random(99);
  // Names come from 500 possible values, so the set's size, not 3000, is what the unique index
  // must hold.
  std::set<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "N%03u", static_cast<unsigned>(random() % 500));
    f4replace(name, text);
    names.insert(text);
    // Gives -2500.00 to 2499.75 in quarters, exact at two decimals, with the lowest filling all
    // eight characters. The cast to int comes before the subtraction, which in unsigned arithmetic
    // would wrap instead of going negative.
    const double value = static_cast<double>(static_cast<int>(random() % 20000) - 10000) / 4;
    f4replace(qty, &value);
    // Days stop at 28 so that every month and year drawn makes a real date.
    std::snprintf(text, sizeof text, "%04u%02u%02u", 1900 + static_cast<unsigned>(random() % 200),
                  1 + static_cast<unsigned>(random() % 12), 1 + static_cast<unsigned>(random() % 28));
    // Every tenth date is blank, 300 in all, and the index on BORN is still expected to count them
    // among its 3000 keys.
    f4replace(born, i % 10 == 0 ? "" : text);
    ASSERT_EQ(d4write(0), 0);
  }
  // Built over the records already there, the unique one keeping first keys.
  ASSERT_GE(i4index("MIXED1", "QTY", 0, 0), 0);
  ASSERT_GE(i4index("MIXED2", "born", 0, 0), 0);
  ASSERT_GE(i4index("MIXED3", "NAME", 1, 0), 0);
  ASSERT_EQ(d4close_all(), 0);
  expect_sound("MIXED.DBF", {{"MIXED1.NDX", "QTY"}, {"MIXED2.NDX", "BORN"}}, 3000);
  expect_sound("MIXED.DBF", {{"MIXED3.NDX", "NAME"}}, static_cast<long>(names.size()), true);
}

TEST_F(InteropTest, KeysInAscendingOrderLeaveASoundTree) {
  const FIELD fields[] = {field("SEQ", 'N', 9), field("NAME", 'C', 20)};
  ASSERT_GE(d4create("ASC", 2, fields, 0), 0);
  ASSERT_GE(i4index("ASC1", "SEQ", 0, 0), 0);
  ASSERT_GE(i4index("ASC2", "NAME", 0, 0), 0);
  const std::int32_t seq = f4ref("SEQ"), name = f4ref("NAME");
  for (int i = 0; i < 30000; ++i) {
    const double value = i / 3;  // runs of three equal keys
    ASSERT_EQ(f4replace(seq, &value), 0);
    // Just two distinct names, 15000 records each, so a run of equal keys is far longer than one
    // index block can hold.
    ASSERT_EQ(f4replace(name, i < 15000 ? "FIRST HALF" : "SECOND HALF"), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  ASSERT_EQ(d4close_all(), 0);
  expect_sound("ASC.DBF", {{"ASC1.NDX", "SEQ"}, {"ASC2.NDX", "NAME"}}, 30000);
}

// The first read builds the tree from every key gathered so far; keys
// appended after it go into full blocks, which all split.
TEST_F(InteropTest, AppendsAfterTheFirstReadLeaveASoundTree) {
  const FIELD fields[] = {field("THEKEY", 'C', 10)};
  ASSERT_GE(d4create("LATER", 1, fields, 0), 0);
  ASSERT_GE(i4index("LATER1", "THEKEY", 0, 0), 0);
  const std::int32_t key = f4ref("THEKEY");
  std::mt19937 random(3);
  std::vector<std::pair<std::string, long>> expected;
  // ASSERT macros return from the enclosing function without a value, so this lambda must return
  // void.
  const auto append = [&](long records) {
    for (long i = 0; i < records; ++i) {
      const std::string text = "K" + std::to_string(random() % 2000);
      ASSERT_EQ(f4replace(key, text.c_str()), 0);
      ASSERT_EQ(d4write(0), 0);
      expected.emplace_back(text, d4recno());
    }
  };
  append(3000);
  ASSERT_EQ(d4top(), 0);
  append(3000);
  // A stable sort leaves equal keys in the order they were appended, so the walk must give
  // duplicates by rising record number. Comparing as text puts K10 before K2, as a character index
  // does.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, long>> walked;
  for (int result = d4top(); result == 0; result = d4skip(1)) {
    walked.emplace_back(field_text(key), d4recno());
  }
  EXPECT_EQ(walked, expected);
  ASSERT_EQ(d4close_all(), 0);
  expect_sound("LATER.DBF", {{"LATER1.NDX", "THEKEY"}}, 6000);
}

TEST_F(InteropTest, EngineReadsAndExtendsFilesOfAnIndependentWriter) {
  const auto [status, output] = run_script("xbase_write.py", "3000");
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> expected = lines_of(output);
  // One line for each of 3000 records under each of the two indexes.
  ASSERT_EQ(expected.size(), 6000u);

  ASSERT_GE(d4use("OTHERS"), 0);
  const int by_name = i4open("OTHERS1");
  const int by_qty = i4open("OTHERS2");
  ASSERT_GE(by_name, 0);
  ASSERT_GE(by_qty, 0);
  const std::int32_t refs[] = {f4ref("NAME"), f4ref("QTY"), f4ref("BORN"), f4ref("OK")};
  std::vector<std::string> seen;
  for (const auto& [label, index] : {std::pair{"OTHERS1", by_name}, std::pair{"OTHERS2", by_qty}}) {
    // The selected index sets the order d4top and d4skip follow, so the same records are walked
    // twice in different orders.
    i4select(index);
    for (int result = d4top(); result == 0; result = d4skip(1)) {
      std::string line = std::string(label) + "|" + std::to_string(d4recno());
      // Field text is compared with its padding, so the widths must agree as well as the values.
      for (const std::int32_t ref : refs) line += std::string("|") + f4str(ref);
      seen.push_back(line + (d4deleted() ? "|*" : "| "));
    }
  }
  EXPECT_EQ(seen, expected);

  // Records the engine adds go into both trees of the other writer's files.
  for (int i = 0; i < 800; ++i) {
    char text[16];
    // 800 records share 97 names, so each name comes eight or nine times.
    std::snprintf(text, sizeof text, "NEW%03d", i % 97);
    f4replace(refs[0], text);
    // Runs from -300 to 898.5, negative for the first 200 records, so the numeric tree gets keys
    // on both sides of zero.
    const double qty = i * 1.5 - 300;
    f4replace(refs[1], &qty);
    ASSERT_EQ(d4write(0), 0);
  }
  ASSERT_EQ(d4close_all(), 0);
  // The writer's 3000 records plus the 800 added here.
  expect_sound("OTHERS.DBF", {{"OTHERS1.NDX", "NAME"}, {"OTHERS2.NDX", "QTY"}}, 3800);
  EXPECT_EQ(console_->keys_awaited, 0);
}

}  // namespace
