// Storing, keyed reads and walks: the results of each operation, deleted
// records passed in both directions, and the comparison of keyed reads and
// walks on character and numeric keys.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "tests/access/access_fixture.h"

namespace {

using access_testing::AccessTest;
using access_testing::create_files;
using access_testing::describe;
using access_testing::pool_info;

// The structures of the two test databases, laid out by the record
// structure rule: integers and doubles at even positions.
#pragma pack(push, 2)
struct Key {
  char thekey[13];
  std::int32_t usernum;
};
struct Numbers {
  std::int32_t num;
  double amt;
  std::int32_t tag;
};
#pragma pack(pop)

constexpr std::int32_t kUntouched = -99;

// One step of a walk or read: its result and the record number it filled in
// (kUntouched when it left the structure alone).
using Step = std::pair<int, std::int32_t>;
using Steps = std::vector<Step>;
const Step kPastLast{3, kUntouched};
const Step kPastFirst{1, kUntouched};

class RecordsTest : public AccessTest {
 protected:
  void key_database(bool unique = false) {
    describe(d[0], "KEYS", {{"THEKEY", '4', 12, 0, '*'}, {"USERNUM", '0', 8}});
    create_files(d[0], unique);
  }

  // NUM (numeric i) is index 0, AMT (numeric f, 2 decimals) index 1.
  void numbers_database() {
    describe(d[0], "NUMS", {{"NUM", '0', 6, 0, '*'}, {"AMT", '1', 4, 2, '*'}, {"TAG", '0', 4}});
    create_files(d[0]);
  }

  int put(const char* key, std::int32_t usernum) {
    Key record{};
    std::snprintf(record.thekey, sizeof record.thekey, "%s", key);
    record.usernum = usernum;
    return dbput(d, &di, &record, 0, 0);
  }

  int put_numbers(std::int32_t num, double amt, std::int32_t tag) {
    const Numbers record{num, amt, tag};
    return dbput(d, &di, &record, 0, 0);
  }

  void mark_deleted(const std::vector<int>& record_numbers) {
    di.selected_file = 0;
    di.selected_index = -1;
    ASSERT_EQ(dbopen(d, &di), 0);
    for (const int number : record_numbers) {
      ASSERT_EQ(d4go(number), 0);
      ASSERT_EQ(d4delete(), 0);
    }
  }

  Step get(const char* key, int indexnum) {
    Key record{};
    record.usernum = kUntouched;
    return {dbget(d, &di, &record, key, 0, indexnum), std::int32_t{record.usernum}};
  }

  Step get_numbers(const char* key, int indexnum) {
    Numbers record{};
    record.tag = kUntouched;
    return {dbget(d, &di, &record, key, 0, indexnum), std::int32_t{record.tag}};
  }

  Step walk_step(char& start_flag, char direction, const char* key) {
    Key record{};
    record.usernum = kUntouched;
    const int result = dbgetnxt(d, &di, &record, &start_flag, direction, key, 0, 0);
    return {result, std::int32_t{record.usernum}};
  }

  // A whole walk: every step up to the first result that is not 0; after a
  // keyed start that found a record (1 or 2) the walk goes on as well.
  Steps walk(char direction, const char* key) {
    Steps steps;
    char start_flag = 'y';
    const auto goes_on = [&] {
      const int result = steps.back().first;
      const bool found_by_key = steps.size() == 1 && key[0] != '\0' && result >= 1 && result <= 2;
      return (result == 0 || found_by_key) && steps.size() < 20;
    };
    do {
      steps.push_back(walk_step(start_flag, direction, key));
    } while (goes_on());
    EXPECT_EQ(start_flag, 'n');
    return steps;
  }

  db_layout d[1] = {};
  MYDBINFO di = pool_info(1, 12);
};

struct WalkCase {
  const char* name;
  int records;  // keys A, B, ... stored in the order C A E B D, usernum = key position
  std::vector<int> deleted;  // record numbers
  char direction;
  Steps steps;
};

class WalkTest : public RecordsTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, PassesDeletedRecordsAndStopsAtEitherEnd) {
  const WalkCase& c = GetParam();
  key_database();
  static constexpr std::pair<const char*, int> kStored[] = {
      {"C", 3}, {"A", 1}, {"E", 5}, {"B", 2}, {"D", 4}};
  for (int i = 0; i < c.records; ++i) ASSERT_EQ(put(kStored[i].first, kStored[i].second), 0);
  mark_deleted(c.deleted);
  EXPECT_EQ(walk(c.direction, ""), c.steps);
  char start_flag = 'n';  // past the end, a further step stays there
  EXPECT_EQ(walk_step(start_flag, c.direction, ""), c.steps.back());
}

// Record numbers: C 1, A 2, E 3, B 4, D 5.
INSTANTIATE_TEST_SUITE_P(
    Records, WalkTest,
    testing::Values(
        WalkCase{"Forwards", 5, {}, 'f', {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, kPastLast}},
        WalkCase{"ForwardsFirstTwoDeleted", 5, {2, 4}, 'f', {{0, 3}, {0, 4}, {0, 5}, kPastLast}},
        WalkCase{"ForwardsLastDeleted", 5, {3}, 'f', {{0, 1}, {0, 2}, {0, 3}, {0, 4}, kPastLast}},
        WalkCase{"Backwards", 5, {}, 'b', {{0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}, kPastFirst}},
        WalkCase{"BackwardsLastTwoDeleted", 5, {3, 5}, 'b', {{0, 3}, {0, 2}, {0, 1}, kPastFirst}},
        WalkCase{"BackwardsFirstDeleted", 5, {2}, 'b',
                 {{0, 5}, {0, 4}, {0, 3}, {0, 2}, kPastFirst}},
        WalkCase{"ForwardsAllDeleted", 3, {1, 2, 3}, 'f', {kPastLast}},
        WalkCase{"BackwardsAllDeleted", 3, {1, 2, 3}, 'b', {kPastFirst}},
        WalkCase{"EmptyForwards", 0, {}, 'f', {kPastLast}},
        WalkCase{"EmptyBackwards", 0, {}, 'x', {kPastLast}}),
    access_testing::CaseName());

struct KeyedCase {
  const char* name;
  std::vector<int> deleted;  // of APPLE 1, APPLE 2, BANANA 3, CHERRY 4 (record number = usernum)
  const char* key;
  int indexnum;
  Step read;     // dbget
  Steps walked;  // dbgetnxt forwards with the key (indexnum 0 only)
};

class KeyedTest : public RecordsTest, public testing::WithParamInterface<KeyedCase> {};

TEST_P(KeyedTest, ReadsAndWalksTheRecordsOfAKey) {
  const KeyedCase& c = GetParam();
  key_database();
  for (const auto& [key, usernum] :
       {std::pair{"APPLE", 1}, {"APPLE", 2}, {"BANANA", 3}, {"CHERRY", 4}}) {
    ASSERT_EQ(put(key, usernum), 0);
  }
  mark_deleted(c.deleted);
  EXPECT_EQ(get(c.key, c.indexnum), c.read);
  if (c.indexnum == 0) {
    EXPECT_EQ(walk('f', c.key), c.walked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, KeyedTest,
    testing::Values(
        KeyedCase{"WholeKey", {}, "APPLE       ", 0, {0, 1}, {{0, 1}, {0, 2}, {3, kUntouched}}},
        KeyedCase{"KeyWithoutTrailingBlanks", {}, "APPLE", 0, {1, 1}, {{1, 1}, {3, kUntouched}}},
        KeyedCase{"LeadingPart", {}, "B", 0, {1, 3}, {{1, 3}, {3, kUntouched}}},
        KeyedCase{"NextGreaterKey", {}, "BLUE", 0, {2, 4}, {{2, 4}, {3, kUntouched}}},
        KeyedCase{"AboveTheLastKey", {}, "ZEBRA", 0, {3, kUntouched}, {{3, kUntouched}}},
        KeyedCase{"DeletedPassedSameText", {1}, "APPLE       ", 0, {0, 2},
                  {{0, 2}, {3, kUntouched}}},
        KeyedCase{"DeletedPassedOtherText", {1}, "APPLE", 0, {2, 2}, {{2, 2}, {3, kUntouched}}},
        KeyedCase{"DeletedPassedToAnotherKey", {1, 2}, "APPLE       ", 0, {2, 3},
                  {{2, 3}, {3, kUntouched}}},
        KeyedCase{"OnlyDeletedFollow", {4}, "CHERRY", 0, {3, kUntouched}, {{3, kUntouched}}},
        // A text from code 128 on is no key to a walk: it walks every record.
        KeyedCase{"WalkKeyFromCode128IsNoKey", {}, "\xC4PPLE", 0, {3, kUntouched},
                  {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {3, kUntouched}}},
        KeyedCase{"RecordNumber", {}, " +3", -1, {0, 3}, {}},
        KeyedCase{"RecordNumberAbsent", {}, "5", -1, {3, kUntouched}, {}},
        KeyedCase{"RecordNumberZero", {}, "0", -1, {3, kUntouched}, {}},
        KeyedCase{"RecordNumberDeleted", {1}, "1", -1, {2, 2}, {}},
        KeyedCase{"RecordNumberOnlyDeletedFollow", {3, 4}, "3", -1, {3, kUntouched}, {}}),
    access_testing::CaseName());

struct NumericCase {
  const char* name;
  const char* key;
  int indexnum;
  Step read;
};

class NumericKeyTest : public RecordsTest, public testing::WithParamInterface<NumericCase> {};

// Records (tag = record number): 42/3.50 deleted, 42/3.50, 0/1.25 deleted,
// 0/1.25, 100/9.99.
TEST_P(NumericKeyTest, ComparesTheStoredNumberWithoutLeadingBlanksAndZeros) {
  const NumericCase& c = GetParam();
  numbers_database();
  ASSERT_EQ(put_numbers(42, 3.5, 1), 0);
  ASSERT_EQ(put_numbers(42, 3.5, 2), 0);
  ASSERT_EQ(put_numbers(0, 1.25, 3), 0);
  ASSERT_EQ(put_numbers(0, 1.25, 4), 0);
  ASSERT_EQ(put_numbers(100, 9.99, 5), 0);
  mark_deleted({1, 3});
  EXPECT_EQ(get_numbers(c.key, c.indexnum), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Records, NumericKeyTest,
    testing::Values(NumericCase{"BlanksBeforeTheStoredNumber", "42", 0, {0, 2}},
                    NumericCase{"ZeroComparesEmpty", "0", 0, {2, 4}},
                    NumericCase{"NextGreater", "43", 0, {2, 5}},
                    NumericCase{"AboveTheLast", "101", 0, {3, kUntouched}},
                    NumericCase{"StoredDecimalsDiffer", "3.5", 1, {2, 2}},
                    NumericCase{"StoredDecimalsEqual", "3.50", 1, {0, 2}},
                    NumericCase{"SecondIndexExact", "9.99", 1, {0, 5}}),
    access_testing::CaseName());

TEST_F(RecordsTest, AKeyedWalkOnANumberEndsAtTheNextKey) {
  numbers_database();
  for (const auto& [num, tag] : {std::pair{42, 1}, {7, 2}, {42, 3}, {100, 4}}) {
    ASSERT_EQ(put_numbers(num, 1.0, tag), 0);
  }
  char start_flag = 'y';
  Steps steps;
  do {
    Numbers record{};
    record.tag = kUntouched;
    const int result = dbgetnxt(d, &di, &record, &start_flag, 'f', "42", 0, 0);
    steps.emplace_back(result, std::int32_t{record.tag});
  } while (steps.back().first == 0 && steps.size() < 5);
  EXPECT_EQ(steps, (Steps{{0, 1}, {0, 3}, {3, kUntouched}}));
}

TEST_F(RecordsTest, AnEqualKeyIsKeptOnlyByANonUniqueIndex) {
  for (const bool unique : {false, true}) {
    SCOPED_TRACE(unique);
    key_database(unique);
    ASSERT_EQ(put("SAME", 1), 0);
    std::string out = output_of([&] { EXPECT_EQ(put("SAME", 2), unique ? -2 : 0); });
    EXPECT_EQ(out.find("Can't write - duplicate key\n") != std::string::npos, unique) << out;
    EXPECT_EQ(walk('f', ""), unique ? (Steps{{0, 1}, {3, kUntouched}})
                                    : (Steps{{0, 1}, {0, 2}, {3, kUntouched}}));
    d4close_all();
    d[0].file_open_flag = 'n';
    di = pool_info(1, 12);
  }
}

// The conversions follow each opening of a database: here the pool, with
// room for two of three databases, closes one for another, so that the
// engine gives a reopened database another reference (and other field
// references) than before; and a layout entry loaded afresh with other
// fields is converted by its new fields.
TEST_F(RecordsTest, ConversionsFollowEveryOpeningAndANewLayout) {
  db_layout three[3] = {};
  for (int db_num = 0; db_num < 3; ++db_num) {
    describe(three[db_num], ("DB" + std::to_string(db_num)).c_str(),
             {{"THEKEY", '4', 12}, {"USERNUM", '0', 8}});
    create_files(three[db_num]);
  }
  di = pool_info(3, 2);
  const auto put_in = [&](int db_num, const char* key, std::int32_t usernum) {
    Key record{};
    std::snprintf(record.thekey, sizeof record.thekey, "%s", key);
    record.usernum = usernum;
    return dbput(three, &di, &record, db_num, -1);
  };
  ASSERT_EQ(put_in(0, "FIRST", 1), 0);
  ASSERT_EQ(put_in(1, "SECOND", 2), 0);
  const int first_ref = three[0].db_ref;
  ASSERT_EQ(put_in(2, "THIRD", 3), 0);   // closes database 0
  ASSERT_EQ(put_in(0, "AGAIN", 4), 0);   // closes database 1; 0 opens elsewhere
  EXPECT_NE(three[0].db_ref, first_ref);
  const auto records_of = [&](int db_num) {
    std::vector<std::pair<std::string, std::int32_t>> records;
    char start_flag = 'y';
    Key record{};
    while (dbgetnxt(three, &di, &record, &start_flag, 'f', "", db_num, -1) == 0) {
      records.emplace_back(record.thekey, std::int32_t{record.usernum});
    }
    return records;
  };
  using Records = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(records_of(0), (Records{{"FIRST       ", 1}, {"AGAIN       ", 4}}));
  EXPECT_EQ(records_of(1), (Records{{"SECOND      ", 2}}));
  EXPECT_EQ(records_of(2), (Records{{"THIRD       ", 3}}));

  // Database 0 closed, loaded afresh with the number first, made and opened.
  ASSERT_EQ(dbclose(three, &di, 0), 0);
  describe(three[0], "DB0", {{"USERNUM", '0', 8}, {"THEKEY", '4', 12}});
  create_files(three[0]);
#pragma pack(push, 2)
  struct NumberFirst {
    std::int32_t usernum;
    char thekey[13];
  };
#pragma pack(pop)
  const NumberFirst changed{77, "CHANGED"};
  ASSERT_EQ(dbput(three, &di, &changed, 0, -1), 0);
  NumberFirst back{};
  char start_flag = 'y';
  ASSERT_EQ(dbgetnxt(three, &di, &back, &start_flag, 'f', "", 0, -1), 0);
  EXPECT_EQ(std::int32_t{back.usernum}, 77);
  EXPECT_STREQ(back.thekey, "CHANGED     ");
}

TEST_F(RecordsTest, AFailedConversionStoresNothing) {
  describe(d[0], "SMALL", {{"THEKEY", '4', 12, 0, '*'}, {"USERNUM", '0', 2}});
  create_files(d[0]);
  const std::string out = output_of([&] { EXPECT_EQ(put("WIDE", 12345), -1); });
  EXPECT_NE(out.find("DBPUT - error in str2db\n"), std::string::npos) << out;
  EXPECT_EQ(d4reccount(), 0);
}

TEST_F(RecordsTest, AFailingSeekIsReported) {
  key_database();
  ASSERT_EQ(put("A", 1), 0);
  d[0].fld_db_type[0] = '0';  // a number sought in a character index
  const std::string out = output_of([&] { EXPECT_EQ(get("1", 0), (Step{-1, kUntouched})); });
  EXPECT_NE(out.find("### DBGET error in d4seek -1\n### file = 0 KEYS num_files = 1\n"
                     "### index = 0 KEYS1\n"),
            std::string::npos)
      << out;
}

TEST_F(RecordsTest, APoolFailureIsPassedOnWithEachOperationsMessage) {
  key_database();
  std::filesystem::remove("KEYS.DBF");
  make_log_unopenable();
  Key record{};
  char start_flag = 'y';
  const std::vector<std::pair<std::function<int()>, const char*>> operations = {
      {[&] { return dbput(d, &di, &record, 0, 0); }, "DBPUT - error in DBOPEN\n"},
      {[&] { return dbget(d, &di, &record, "A", 0, 0); }, ""},  // no message of its own
      {[&] { return dbgetnxt(d, &di, &record, &start_flag, 'f', "", 0, 0); },
       "\nDBGETNXT - error in DBOPEN\n"},
  };
  for (const auto& operation : operations) {
    const std::string out = output_of([&] { EXPECT_EQ(operation.first(), -1); });
    EXPECT_TRUE(
        out.ends_with(std::string("Error opening database log file nolog\n") + operation.second))
        << out;
  }
  EXPECT_EQ(start_flag, 'y');
}

}  // namespace
