// The engine through its interface: files made, reopened, walked and sought.
#include "db/access/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"
#include "tests/xbase/independent_readers.h"
#include "tests/xbase/test_records.h"
#include "util/little_endian.h"
#include "xbase/limits.h"

namespace {

using xbase_testing::field;
using xbase_testing::field_text;

// Fixture for tests that drive the engine as a client would. The destructor body runs before the
// members are destroyed, so the databases are closed while the temporary directory and the
// recording console still exist.
class EngineTest : public ::testing::Test {
 protected:
  ~EngineTest() override { d4close_all(); }

  // KEYS.DBF (a 12-character key, a 7-digit number) with KEYS1.NDX on the key.
  void make_keys(int unique = 0) {
    // The names are given in lower case here and looked up in either case below, so creation,
    // i4index and f4ref have to agree on names regardless of case.
    const FIELD fields[] = {field("thekey", 'C', 12), field("usernum", 'N', 7)};
    ASSERT_GE(d4create("KEYS", 2, fields, 0), 0);
    ASSERT_GE(i4index("KEYS1", "THEKEY", unique, 0), 0);
    // Both references last only until the database is closed. A test that reopens KEYS must fetch
    // key_ again before it calls key() or walk().
    key_ = f4ref("THEKEY");
    num_ = f4ref("usernum");
  }

  // Fills both fields and appends one record, since d4write(0) takes the next free number. The
  // result of the write is handed back unchecked, so a test can expect a refusal such as -2 from a
  // unique index. f4replace takes text for key_ and a pointer to a double for num_.
  int append(const char* key, double number) {
    EXPECT_EQ(f4replace(key_, key), 0);
    EXPECT_EQ(f4replace(num_, &number), 0);
    return d4write(0);
  }

  // The text comes back at the full field width, blanks included, so "ALPHA" reads as "ALPHA" and
  // seven blanks. key_ must belong to the current database, because f4str returns a null pointer
  // for other references.
  std::string key() const { return f4str(key_); }

  // Every key from the top to the end in the selected order, with its number.
  std::vector<std::string> walk() {
    std::vector<std::string> seen;
    // The loop stops at the first result other than 0. That is normally 3, past the last record,
    // but a failure ends it too and shows up as a list that is too short.
    for (int result = d4top(); result == 0; result = d4skip(1)) {
      seen.push_back(key() + "/" + std::to_string(d4recno()));
    }
    return seen;
  }

  // Tests name their files without a path and read them back through dir_ under the same names.
  testing_support::TempDir dir_;
  // Counts the key waits that follow engine messages. A count of 0 at the end of a test therefore
  // shows that no call in it stopped at a message.
  testing_support::ScopedRecordingConsole console_;
  // -1 is also what f4ref returns for an unknown name, so an unset reference looks like a failed
  // lookup.
  std::int32_t key_ = -1;
  std::int32_t num_ = -1;
};

// ALPHA is stored in records 2, 4 and 6 with other keys between them. The walk must list these
// three first and in that order, which shows that the record number settles the order of equal
// keys.
TEST_F(EngineTest, WalksEqualKeysInRecordOrderAfterReopening) {
  make_keys();
  for (const char* k : {"DELTA", "ALPHA", "BRAVO", "ALPHA", "CHARLIE", "ALPHA"}) {
    ASSERT_EQ(append(k, 1), 0);
  }
  ASSERT_EQ(d4close_all(), 0);

  const int db = d4use("KEYS");
  ASSERT_GE(db, 0);
  ASSERT_GE(i4open("KEYS1"), 0);
  key_ = f4ref("THEKEY");
  EXPECT_EQ(d4reccount(), 6);
  EXPECT_EQ(walk(), (std::vector<std::string>{
                        "ALPHA       /2", "ALPHA       /4", "ALPHA       /6", "BRAVO       /3",
                        "CHARLIE     /5", "DELTA       /1"}));
  // i4select returns the previous selection, here index 0, and -1 switches to record order. The
  // walk then starts at DELTA, the first record written, instead of at ALPHA.
  EXPECT_EQ(i4select(-1), 0);
  EXPECT_EQ(walk().front(), "DELTA       /1");
  // Using a database that is already open gives back the same reference and does not open it a
  // second time.
  EXPECT_EQ(d4use("KEYS"), db);
  EXPECT_EQ(console_->keys_awaited, 0);
}

// 20000 records share at most 5000 different keys, about four records each, so runs of equal keys
// also fall across block boundaries. The fixed seed makes the keys the same on every run.
TEST_F(EngineTest, ManyKeysStayInOrderAcrossBlockSplits) {
  make_keys();
  std::vector<std::string> expected;
  unsigned seed = 7;
  for (int r = 1; r <= 20000; ++r) {
    seed = seed * 1103515245 + 12345;
    char text[13];
    // The shift drops the lowest bits of the generator, which repeat after short periods. The
    // unsigned multiplication above may wrap, which is well defined.
    std::snprintf(text, sizeof text, "K%05u", (seed >> 8) % 5000);  // many duplicates
    ASSERT_EQ(append(text, r), 0);
    char entry[40];
    std::snprintf(entry, sizeof entry, "%-12s/%d", text, r);
    expected.push_back(entry);
  }
  // Only the 12 key characters are compared, and the stable sort leaves equal keys in the order
  // they were appended. Comparing whole entries would put "/10" before "/9" and so break record
  // order.
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, 12) < b.substr(0, 12);
  });
  ASSERT_EQ(d4close_all(), 0);
  ASSERT_GE(d4use("KEYS"), 0);
  ASSERT_GE(i4open("KEYS1"), 0);
  key_ = f4ref("THEKEY");
  EXPECT_EQ(walk(), expected);
  std::vector<std::string> backwards;
  for (int result = d4bottom(); result == 0; result = d4skip(-1)) {
    backwards.push_back(key() + "/" + std::to_string(d4recno()));
    // Stops a backward walk that would go round in circles. One entry too many is enough to make
    // the comparison below fail.
    if (backwards.size() > expected.size()) break;
  }
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, expected);
  // A seek with the full 12 characters is an exact match. It must land on the first record of a
  // run of equal keys, not just on one of them, so the expected entry is the first in the sorted
  // list with that key.
  EXPECT_EQ(d4seek(expected[777].substr(0, 12).c_str()), 0);
  EXPECT_EQ(key() + "/" + std::to_string(d4recno()),
            *std::find_if(expected.begin(), expected.end(), [&](const std::string& e) {
              return e.substr(0, 12) == expected[777].substr(0, 12);
            }));
}

// Long keys that differ only late, or only in their first bytes past the
// eighth, are walked in key order, equal ones in record order.
TEST_F(EngineTest, LongKeysOrderByEveryByte) {
  // All seven keys share their first eight bytes, "John A. ", and the street endings St, Rd and Av
  // first differ at byte 24. "John A. Smith" comes first because the blank that pads it sorts
  // below the comma in the longer keys.
  const FIELD fields[] = {field("NAME", 'C', 40)};
  ASSERT_GE(d4create("LONG", 1, fields, 0), 0);
  ASSERT_GE(i4index("LONG1", "NAME", 0, 0), 0);
  key_ = f4ref("NAME");
  const std::vector<std::string> keys = {
      "John A. Smith, 12 Main St",  "John A. Smith, 12 Main Rd", "John A. Smith",
      "John A. Smith, 12 Main St",  "John A. Smyth", "John A. Smith, 12 Main Av",
      "John A. Smith, 12 Main Rd"};
  for (const std::string& k : keys) {
    ASSERT_EQ(f4replace(key_, k.c_str()), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  std::vector<std::string> walked;
  for (int result = d4top(); result == 0; result = d4skip(1)) {
    walked.push_back(field_text(key_) + "/" + std::to_string(d4recno()));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{
                        "John A. Smith/3", "John A. Smith, 12 Main Av/6", "John A. Smith, 12 Main Rd/2",
                        "John A. Smith, 12 Main Rd/7", "John A. Smith, 12 Main St/1",
                        "John A. Smith, 12 Main St/4", "John A. Smyth/5"}));
}

// The four results of d4seek on a text key: 0 for a match over the full width, 1 when the sought
// text is only the beginning of a key, 2 when the next higher key was taken instead, and 3 when no
// key is as high. Result 3 leaves a blank record with number 0.
TEST_F(EngineTest, SeekResults) {
  make_keys();
  for (const char* k : {"ALPHA", "BRAVO", "BRAVO", "DELTA"}) ASSERT_EQ(append(k, 1), 0);
  struct Case {
    const char* sought;
    int result;
    const char* found;
    long record;
  };
  // The records are ALPHA 1, BRAVO 2, BRAVO 3 and DELTA 4. "BRAVO" without its blanks counts as a
  // beginning and gives 1, while text after the twelfth character is ignored and still gives 0.
  // CHARLIE lies between BRAVO and DELTA, so it gives 2 at record 4.
  const Case cases[] = {
      {"BRAVO       ", 0, "BRAVO       ", 2},
      {"BRAVO", 1, "BRAVO       ", 2},
      {"BR", 1, "BRAVO       ", 2},
      {"", 1, "ALPHA       ", 1},
      {"BRAVO       TOO LONG", 0, "BRAVO       ", 2},
      {"CHARLIE", 2, "DELTA       ", 4},
      {"ZULU", 3, "            ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sought);
    EXPECT_EQ(d4seek(c.sought), c.result);
    EXPECT_EQ(key(), c.found);
    EXPECT_EQ(d4recno(), c.record);
  }
}

TEST_F(EngineTest, SkipResultsInIndexAndRecordOrder) {
  make_keys();
  for (const char* k : {"C", "A", "B"}) ASSERT_EQ(append(k, 1), 0);
  // Index order has to come first, because i4select(-1) drops the selection for the rest of the
  // test. By key the records run 2, 3, 1, and by number 1, 2, 3, which explains the values of
  // first and last.
  for (const int index_order : {1, 0}) {
    SCOPED_TRACE(index_order);
    if (index_order == 0) i4select(-1);
    const long first = index_order ? 2 : 1;
    const long last = index_order ? 1 : 3;
    ASSERT_EQ(d4top(), 0);
    EXPECT_EQ(d4recno(), first);
    // A move before the first record gives 1 and stays on the first record. A move past the last
    // gives 3 and leaves a blank record, and from there one step back returns to the last record.
    EXPECT_EQ(d4skip(-1), 1);
    EXPECT_EQ(d4recno(), first);
    EXPECT_EQ(d4skip(2), 0);
    EXPECT_EQ(d4recno(), last);
    EXPECT_EQ(d4skip(1), 3);
    EXPECT_EQ(key(), "            ");
    EXPECT_EQ(d4skip(1), 3);
    EXPECT_EQ(d4skip(-1), 0);
    EXPECT_EQ(d4recno(), last);
    // A move that is too long backwards still goes as far as it can: from the last of three
    // records, five steps back end on the first with result 1.
    EXPECT_EQ(d4skip(-5), 1);
    EXPECT_EQ(d4recno(), first);
    ASSERT_EQ(d4bottom(), 0);
    EXPECT_EQ(d4recno(), last);
  }
}

TEST_F(EngineTest, EmptyDatabaseHasNoTopOrBottom) {
  make_keys();
  EXPECT_EQ(d4top(), 3);
  EXPECT_EQ(d4bottom(), 3);
  EXPECT_EQ(d4skip(1), 3);
  EXPECT_EQ(d4seek("A"), 3);
  // Going to a record number beyond the count gives 1, which differs from the 3 of the moves and
  // from the -1 of a failure.
  EXPECT_EQ(d4go(1), 1);
  EXPECT_EQ(d4reccount(), 0);
}

TEST_F(EngineTest, NumericAndDateKeysSeekByValue) {
  const FIELD fields[] = {field("AMOUNT", 'N', 8, 2), field("BORN", 'D', 8)};
  ASSERT_GE(d4create("NUMS", 2, fields, 0), 0);
  const int by_amount = i4index("NUMS1", "amount", 0, 0);
  const int by_born = i4index("NUMS2", "born", 0, 0);
  const std::int32_t amount = f4ref("AMOUNT");
  const std::int32_t born = f4ref("BORN");
  const double values[] = {10.5, -3, 200, 7.25};
  const char* dates[] = {"19991231", "20000229", "19700101", "20240101"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(f4replace(amount, &values[i]), 0);
    ASSERT_EQ(f4replace(born, dates[i]), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  // Two indexes are open on the same database, and the selected one decides what d4seek compares
  // against. By amount the records run -3, 7.25, 10.5, 200.
  i4select(by_amount);
  const double exact = 7.25, between = 8, above = 1000;
  EXPECT_EQ(d4seek(&exact), 0);
  EXPECT_EQ(d4recno(), 4);
  // 8 is not stored, so the seek stops at the next higher amount, 10.5, with result 2.
  EXPECT_EQ(d4seek(&between), 2);
  EXPECT_STREQ(f4str(amount), "   10.50");
  EXPECT_EQ(d4seek(&above), 3);
  // Text sought in a numeric index is turned into a number first, so "-3" finds the value stored
  // as "   -3.00".
  EXPECT_EQ(d4seek("-3"), 0);
  ASSERT_EQ(d4top(), 0);
  EXPECT_STREQ(f4str(amount), "   -3.00");

  i4select(by_born);
  // Date keys are compared as Julian day numbers. 2000-01-01 is day 2451545, and 59 days later
  // gives 2451604. The same index also accepts a date as eight digits of text.
  const double day_2000_02_29 = 2451604;
  EXPECT_EQ(d4seek(&day_2000_02_29), 0);
  EXPECT_EQ(d4recno(), 2);
  EXPECT_EQ(d4seek("20000101"), 2);
  EXPECT_EQ(d4recno(), 2);
  ASSERT_EQ(d4top(), 0);
  EXPECT_STREQ(f4str(born), "19700101");
}

TEST_F(EngineTest, StoresValuesAsTheFieldAsks) {
  const FIELD fields[] = {field("NAME", 'C', 5), field("PRICE", 'N', 6, 2), field("DAY", 'D', 8),
                          field("COUNT", 'N', 3), field("BIG", 'N', 19)};
  ASSERT_GE(d4create("VALUES", 5, fields, 0), 0);
  const std::int32_t name = f4ref("name"), price = f4ref("price"), day = f4ref("day"),
                     count = f4ref("count"), big = f4ref("big");
  struct TextCase {
    std::int32_t field;
    const char* text;
    int result;
    const char* stored;
  };
  // A date that does not exist gives -2 and leaves the field blank. 1900 is not a leap year but
  // 2000 is, so February 29 is refused in the first and stored in the second. Text too long for a
  // character field is cut without an error.
  const TextCase texts[] = {
      {name, "AB", 0, "AB   "},          {name, "ABCDEFG", 0, "ABCDE"},
      {day, "20240229", 0, "20240229"},  {day, "20230229", -2, "        "},
      {day, "19000229", -2, "        "}, {day, "2024013", -2, "        "},
      {day, "", -2, "        "},         {day, "20000229", 0, "20000229"},
      {price, "3.5", 0, "  3.50"},       {price, "", 0, "      "},
      {price, " -2 ", 0, " -2.00"},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(f4replace(c.field, c.text), c.result);
    EXPECT_STREQ(f4str(c.field), c.stored);
  }
  struct NumberCase {
    std::int32_t field;
    double value;
    int result;
    const char* stored;
  };
  // The order of the cases matters, because -3 leaves the previous value in place. 1000 would need
  // the seven characters "1000.00" in a field of six, so "999.99" from the case before remains.
  // The exact tie 2.5 goes to the even 2, and a negative value that rounds to zero loses its sign.
  // In the 19 wide field 1e18 just fits, and 1e19 is one digit too long.
  const NumberCase numbers[] = {
      {price, 12.345, 0, " 12.35"}, {price, -0.001, 0, "  0.00"}, {price, 999.99, 0, "999.99"},
      {price, 1000, -3, "999.99"},  {count, 999, 0, "999"},       {count, -99, 0, "-99"},
      {count, -100, -3, "-99"},     {count, 2.5, 0, "  2"},       {count, -0.0, 0, "  0"},
      {count, 7, 0, "  7"},         {count, -7, 0, " -7"},        {count, 42, 0, " 42"},
      {count, 100, 0, "100"},       {count, 0, 0, "  0"},
      {big, -4294967295.0, 0, "        -4294967295"},
      {big, 9007199254740991.0, 0, "   9007199254740991"},
      {big, -1e15, 0, "  -1000000000000000"},
      {big, 9007199254740992.0, 0, "   9007199254740992"},
      {big, 1e18, 0, "1000000000000000000"},
      {big, 1e19, -3, "1000000000000000000"},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(f4replace(c.field, &c.value), c.result);
    EXPECT_STREQ(f4str(c.field), c.stored);
  }
  EXPECT_EQ(f4replace(price, "0x1A"), -1);  // no hex, no "inf": one message
  EXPECT_EQ(console_->keys_awaited, 1);
  const char packed[] = {'\x12', '\0', '\x34'};
  // The length is passed separately, so a zero byte in the middle is stored like any other, and
  // the rest of the field is filled with blanks. The check below also gives a length, since a
  // plain string would end at the zero byte.
  EXPECT_EQ(f4replace_bytes(name, packed, 3), 0);
  EXPECT_EQ(std::string(f4str(name), 5), std::string("\x12\0\x34  ", 5));
}

TEST_F(EngineTest, DeletionMarkReachesTheFile) {
  make_keys();
  for (const char* k : {"A", "B", "C"}) ASSERT_EQ(append(k, 1), 0);
  ASSERT_EQ(d4go(2), 0);
  EXPECT_EQ(d4deleted(), 0);
  EXPECT_EQ(d4delete(), 0);
  EXPECT_EQ(d4deleted(), 1);
  ASSERT_EQ(append("D", 1), 0);  // a new record is live whatever was read before
  ASSERT_EQ(d4close_all(), 0);
  // Reopening makes d4deleted report what is in the file. Only record 2 may carry the mark, not
  // record 4, which was appended while the marked record was the one last read.
  ASSERT_GE(d4use("KEYS"), 0);
  std::vector<int> marks;
  for (long r = 1; r <= 4; ++r) {
    ASSERT_EQ(d4go(r), 0);
    marks.push_back(d4deleted());
  }
  EXPECT_EQ(marks, (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(EngineTest, UniqueIndexRefusesADuplicateAndStoresNothing) {
  make_keys(1);
  ASSERT_EQ(append("SAME", 1), 0);
  // The refusal must happen before the record is stored. Otherwise the data file would count two
  // records while the index knows only one.
  EXPECT_EQ(append("SAME", 2), -2);
  EXPECT_EQ(console_->keys_awaited, 1);
  EXPECT_EQ(d4reccount(), 1);
  EXPECT_EQ(walk(), (std::vector<std::string>{"SAME        /1"}));
}

TEST_F(EngineTest, ReferencesAndSelection) {
  const FIELD fields[] = {field("NAME", 'C', 4)};
  const int a = d4create("A", 1, fields, 0);
  const int a_index = i4index("A1", "name", 0, 0);
  const std::int32_t a_name = f4ref("NAME");
  const int b = d4create("B", 1, fields, 0);
  const int b_index = i4index("B1", "NAME", 0, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a_index, b_index);
  // d4select returns the database that was current before. Creating B made it current, so the
  // first switch to A answers with b.
  EXPECT_EQ(d4select(a), b);
  EXPECT_EQ(d4use("B"), b);   // already open: nothing changes,
  EXPECT_EQ(d4select(a), a);  // not even the current database
  // The selected index belongs to its database: A still has a_index selected after the work in B.
  EXPECT_EQ(i4select(-1), a_index);
  // Here -1 is no failure but the previous selection, record order. A failed i4select also returns
  // -1, so only the count of key waits tells the two apart.
  EXPECT_EQ(i4select(a_index), -1);
  EXPECT_EQ(console_->keys_awaited, 0);

  // Bad references: one message and a key wait each.
  EXPECT_EQ(i4select(b_index), -1);
  EXPECT_EQ(d4select(99), -1);
  EXPECT_EQ(f4ref("NOSUCH"), -1);
  EXPECT_EQ(f4str(a_name + 5), nullptr);
  EXPECT_EQ(console_->keys_awaited, 4);
  ASSERT_NE(f4str(a_name), nullptr);
  // The answer a shows that the failed d4select(99) above left the current database unchanged.
  EXPECT_EQ(d4select(b), a);
  EXPECT_EQ(f4str(a_name), nullptr);  // a field of another database
  EXPECT_EQ(console_->keys_awaited, 5);

  EXPECT_EQ(d4close(), 0);  // closes B; A becomes current
  EXPECT_EQ(d4select(a), a);
  EXPECT_EQ(i4close(a_index), 0);
  EXPECT_EQ(i4select(-1), -1);
  EXPECT_EQ(d4close_all(), 0);
  EXPECT_EQ(d4select(a), -1);
}

TEST_F(EngineTest, CreationRefusesFieldsADataFileCannotHold) {
  struct Case {
    const char* what;
    std::vector<FIELD> fields;
    int error;
  };
  // Error 210 is for a type that cannot be created, 220 for a bad name, width, number of decimals
  // or field list. A number of width 5 may have at most 3 decimals, so 4 is refused, and names
  // that differ only in case count as the same.
  const Case cases[] = {
      {"memo", {field("NOTES", 'M', 10)}, 210},
      {"unknown type", {field("X", 'X', 10)}, 210},
      {"logical is read, not made", {field("OK", 'L', 1)}, 210},
      {"name starts with a digit", {field("1A", 'C', 4)}, 220},
      {"empty name", {field("", 'C', 4)}, 220},
      {"name with a blank", {field("A B", 'C', 4)}, 220},
      {"text width 0", {field("A", 'C', 0)}, 220},
      {"text width 255", {field("A", 'C', 255)}, 220},
      {"number width 20", {field("A", 'N', 20)}, 220},
      {"decimals beyond width - 2", {field("A", 'N', 5, 4)}, 220},
      {"same name twice", {field("Name", 'C', 4), field("NAME", 'N', 3)}, 220},
      {"no fields", {}, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4create("BAD", static_cast<int>(c.fields.size()), c.fields.data(), 0), -1);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Engine error " + std::to_string(c.error) + " in d4create"),
              std::string::npos) << printed;
    // The fields are checked before anything is written, so a refused creation leaves no content
    // behind.
    EXPECT_EQ(dir_.read_file("BAD.DBF"), "");
  }
  const FIELD date_and_name[] = {field("when", 'D', 6), field("lower", 'C', 3)};
  ASSERT_GE(d4create("GOOD", 2, date_and_name, 0), 0);
  EXPECT_STREQ(f4str(f4ref("WHEN")), "        ");  // a date is 8 wide
  // The file header takes 32 bytes and each field description another 32, so the second
  // description starts at byte 64 with its name, stored in upper case.
  EXPECT_EQ(dir_.read_file("GOOD.DBF").substr(64, 5), "LOWER");
  EXPECT_EQ(i4index("GOOD1", "NOSUCH", 0, 0), -1);
}

TEST_F(EngineTest, SixtyFourFilesOpenAtOnce) {
  const FIELD fields[] = {field("NAME", 'C', 8)};
  for (int i = 0; i < 32; ++i) {
    const std::string name = "D" + std::to_string(i);
    ASSERT_GE(d4create(name.c_str(), 1, fields, 0), 0);
    // i4index attaches to the current database, which is the one just created on the line before.
    ASSERT_GE(i4index(("I" + std::to_string(i)).c_str(), "NAME", 0, 0), 0);
  }
  for (int i = 0; i < 32; ++i) {
    ASSERT_GE(d4use(("D" + std::to_string(i)).c_str()), 0);
    // d4use on an open database returns its reference but does not make it current, so the switch
    // needs d4select. Without it each f4ref would look in the database created last.
    d4select(d4use(("D" + std::to_string(i)).c_str()));
    ASSERT_EQ(f4replace(f4ref("NAME"), ("KEY" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  ASSERT_EQ(d4close_all(), 0);
  std::vector<int> refs;
  for (int i = 0; i < 32; ++i) {
    refs.push_back(d4use(("D" + std::to_string(i)).c_str()));
    ASSERT_GE(i4open(("I" + std::to_string(i)).c_str()), 0);
  }
  for (int i = 0; i < 32; ++i) {
    d4select(refs[static_cast<std::size_t>(i)]);
    // "KEY7" fills four of the eight characters, so the expected result is 1, a matching
    // beginning, and not 0.
    EXPECT_EQ(d4seek(("KEY" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(d4reccount(), 1);
  }
  EXPECT_EQ(console_->keys_awaited, 0);
}

// Building a unique index over existing duplicates is no error, unlike writing a duplicate later.
// Records 3 and 5 stay in the data file but get no entry.
TEST_F(EngineTest, UniqueIndexBuiltOverDuplicatesKeepsTheFirstOfEachKey) {
  const FIELD fields[] = {field("THEKEY", 'C', 12)};
  ASSERT_GE(d4create("KEYS", 1, fields, 0), 0);
  key_ = f4ref("THEKEY");
  for (const char* k : {"A", "B", "A", "C", "B"}) {
    ASSERT_EQ(f4replace(key_, k), 0);
    ASSERT_EQ(d4write(0), 0);
  }
  ASSERT_GE(i4index("KEYS1", "THEKEY", 1, 0), 0);
  EXPECT_EQ(walk(), (std::vector<std::string>{"A           /1", "B           /2", "C           /4"}));
  // From a record the index leaves out, moves go by its key.
  ASSERT_EQ(d4go(5), 0);
  // Record 5 holds B and has no entry, so the next higher key, C in record 4, follows. From record
  // 3, which holds A, there is no lower key, so the step back gives 1 and lands on record 1, the
  // entry kept for A.
  EXPECT_EQ(d4skip(1), 0);
  EXPECT_EQ(d4recno(), 4);
  ASSERT_EQ(d4go(3), 0);
  EXPECT_EQ(d4skip(-1), 1);
  EXPECT_EQ(d4recno(), 1);
  EXPECT_EQ(d4skip(0), 0);
  EXPECT_EQ(d4recno(), 1);
  EXPECT_EQ(console_->keys_awaited, 0);
}

// Records are appended, never written over: any other record number is a
// failure that stores nothing.
TEST_F(EngineTest, WriteTakesRecordNumberZeroOnly) {
  make_keys();
  ASSERT_EQ(append("ONE", 1), 0);
  ASSERT_EQ(d4go(1), 0);
  ASSERT_EQ(f4replace(key_, "TWO"), 0);
  // The numbers cover an existing record, the one the next append would get, and a negative one.
  // Even 2 is refused, because 0 is the only way to ask for an append.
  for (const long number : {1L, 2L, -1L}) {
    SCOPED_TRACE(number);
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4write(number), -1);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Engine error 420 in d4write"), std::string::npos) << printed;
  }
  EXPECT_EQ(console_->keys_awaited, 3);
  EXPECT_EQ(d4reccount(), 1);
  EXPECT_EQ(walk(), (std::vector<std::string>{"ONE         /1"}));
}

// A unique index puts each key into its tree at once; with a cache of 8
// blocks nearly every block is given up and read again, and what the walk
// after reopening finds is what reached the file.
TEST_F(EngineTest, AnIndexLargerThanItsBlockCacheReachesTheFileWhole) {
  const xbase::Limits saved = xbase::limits();
  // limits() returns a reference to shared settings, so the small cache is set before the index is
  // made, and the saved values are put back once the files are closed. The walk below then runs
  // with the usual cache.
  xbase::limits().index_cache_blocks = 8;
  make_keys(1);
  std::vector<std::string> expected;
  for (int i = 0; i < 4000; ++i) {
    char text[13];
    // 7919 has no factor in common with 100000, so the 4000 keys are all different, as the unique
    // index requires. For i = 13 the product 102947 gives "K0002947", eight characters that the
    // four blanks below fill up to twelve.
    std::snprintf(text, sizeof text, "K%07d", (i * 7919) % 100000);
    ASSERT_EQ(append(text, i + 1), 0);
    expected.push_back(std::string(text) + "    /" + std::to_string(i + 1));
  }
  ASSERT_EQ(d4close_all(), 0);
  xbase::limits() = saved;
  // A plain sort is enough here, because no two keys are equal and the record number never
  // decides.
  std::sort(expected.begin(), expected.end());
  ASSERT_GE(d4use("KEYS"), 0);
  ASSERT_GE(i4open("KEYS1"), 0);
  key_ = f4ref("THEKEY");
  EXPECT_EQ(walk(), expected);
  ASSERT_EQ(d4close_all(), 0);
  xbase_testing::expect_sound("KEYS.DBF", {{"KEYS1.NDX", "THEKEY"}}, 4000, true);
}

// Keys that come in order fill their blocks: appended at the end of the
// tree (a unique index takes them at once), or as a run of equal keys in
// the middle of a tree (appends after the first read go in one by one).
TEST_F(EngineTest, KeysThatComeInOrderFillTheirBlocks) {
  // Reads the block count from bytes 4 to 7 of the index header. It looks at the file itself, so
  // the databases must be closed before each call.
  const auto block_count = [this] {
    const std::string index = dir_.read_file("KEYS1.NDX");
    return decode_le32(reinterpret_cast<const unsigned char*>(index.data()) + 4);
  };
  // An entry takes 20 bytes, 8 for two numbers and 12 for the key, so a block of 512 bytes holds
  // 25 after its 4 byte count. Splitting every full block in half would leave about 800 leaves
  // instead of 400, far above the limit checked below.
  make_keys(1);
  xbase_testing::append_keys(key_, 10000, "A%06d", 1, 1000000);
  ASSERT_EQ(d4close_all(), 0);
  // 400 full leaves of 25 keys and 17 blocks above them, header included.
  EXPECT_LE(block_count(), 1.05 * 418);

  // A run of equal keys between two others: every full block leaves all of
  // the run to the lower half and only the key after the run to the upper.
  make_keys();
  ASSERT_EQ(append("A", 0), 0);
  ASSERT_EQ(append("Z", 0), 0);
  ASSERT_EQ(d4top(), 0);
  ASSERT_EQ(d4close_all(), 0);
  // Taken with only A and Z in the index, so that the difference at the end counts just the blocks
  // added by the run.
  const std::uint32_t before = block_count();
  ASSERT_GE(d4use("KEYS"), 0);
  ASSERT_GE(i4open("KEYS1"), 0);
  key_ = f4ref("THEKEY");
  // The format has no number in it, so all 5000 keys are "M" and go between A and Z.
  xbase_testing::append_keys(key_, 5000, "M", 0, 1);
  ASSERT_EQ(d4close_all(), 0);
  // 200 full leaves for the run and 9 blocks above them.
  EXPECT_LE(block_count() - before, 1.05 * 209);
}

TEST_F(EngineTest, FailuresPrintANumberedMessageAndWait) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(d4use("MISSING"), -1);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The message names the function called by the client and the file with the extension the engine
  // added.
  EXPECT_NE(printed.find("Engine error 120 in d4use, file MISSING.DBF"), std::string::npos) << printed;
  EXPECT_EQ(console_->keys_awaited, 1);
}

}  // namespace
