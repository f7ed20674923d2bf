// The open-file pool: opening on demand, making room by closing the least
// recently used closable database, the counters, and the failure paths with
// the state they leave.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "tests/access/access_fixture.h"

namespace {

using access_testing::AccessTest;
using access_testing::create_files;
using access_testing::describe;
using access_testing::pool_info;

// Drives dbopen and dbclose over real files and, after each call, checks the layouts in `d` and
// the counters in `di`, which together are the pool's whole visible state. Files are made through
// the engine without touching `di`, so they count as open once dbopen takes them. open() writes
// the selection into `di` first, because dbopen takes its choice from there; index -1 means record
// order. Failure tests rely on the unopenable log: dberror then returns, and the state it leaves
// can be examined.
class PoolTest : public AccessTest {
 protected:
  int open(int db_num, int index_num) {
    di.selected_file = static_cast<std::int16_t>(db_num);
    di.selected_index = static_cast<std::int16_t>(index_num);
    return dbopen(d.data(), &di);
  }

  // A database of one key field (indexed) and one number, its files made.
  void keyed_database(int db_num, const char* name) {
    describe(d[db_num], name, {{"THEKEY", '4', 12, 0, '*'}, {"USERNUM", '0', 8}});
    // Closed again after creation, so the first dbopen has to open them itself.
    create_files(d[db_num]);
  }

  // Lets `count` engine files count as open, the way the pool counts them:
  // pinned databases marked open from database `first` on, with as many
  // indexes as it takes. The engine holds none of them, and being pinned
  // none is ever closed.
  void count_as_open(int first, int count) {
    // Setting this number alone would not do: debug builds compare it with the databases marked
    // open and their indexes, so the loop has to supply matching ones.
    di.num_open_files = static_cast<std::int16_t>(count);
    for (int db_num = first; count > 0; ++db_num) {
      db_layout& db = d[static_cast<std::size_t>(db_num)];
      describe(db, ("HELD" + std::to_string(db_num)).c_str(), {});
      db.file_open_flag = 'y';
      db.cant_close_flag = 'y';
      // One file is the data file, the rest are indexes up to kMaxIndexes, and what is left goes
      // to the next database. If the maximum allows it, a count of 9 becomes one database with 8
      // indexes.
      db.num_indexes = static_cast<std::int16_t>(std::min(count - 1, kMaxIndexes));
      count -= 1 + db.num_indexes;
      // The pool has to know of the held databases, so its number of databases grows with them.
      di.num_files = static_cast<std::int16_t>(db_num + 1);
    }
  }

  std::array<db_layout, 8> d{};
  MYDBINFO di = pool_info(1, 12);
};

TEST_F(PoolTest, AnOpenDatabaseIsOnlySelectedAndItsCounterRenewed) {
  keyed_database(0, "KEYS");
  ASSERT_EQ(open(0, 0), 0);
  EXPECT_EQ(d[0].file_open_flag, 'y');
  // One data file and one index file.
  EXPECT_EQ(di.num_open_files, 2);
  EXPECT_EQ(d[0].access_ctr, 1);
  // Kept to show that the second call reuses the open files: opening them anew could give other
  // references and would raise the count to 4.
  const int db_ref = d[0].db_ref;
  const int index_ref = d[0].index_ref[0];
  EXPECT_NE(f4str(d[0].fld_ref[1]), nullptr);

  ASSERT_EQ(open(0, 0), 0);
  EXPECT_EQ(d[0].db_ref, db_ref);
  EXPECT_EQ(d[0].index_ref[0], index_ref);
  EXPECT_EQ(di.num_open_files, 2);
  EXPECT_EQ(di.access_ctr, 2);
  EXPECT_EQ(d[0].access_ctr, 2);
  EXPECT_EQ(i4select(-1), index_ref);  // the index was selected

  // Asking for record order deselects the index but leaves its file open, and it counts as a use
  // like any other.
  ASSERT_EQ(open(0, -1), 0);
  EXPECT_EQ(i4select(-1), -1);  // record order
  EXPECT_EQ(d[0].access_ctr, 3);
}

TEST_F(PoolTest, WithRoomForOneDatabaseEachOpeningClosesTheOther) {
  keyed_database(0, "FIRST");
  keyed_database(1, "SECOND");
  // Each database needs two files, so both together would need 4 against a limit of 3.
  di = pool_info(2, 3);
  // The repeated 1 finds its database open already and closes nothing, yet it still advances the
  // access counter, which therefore ends at 6.
  for (const int db_num : {0, 1, 0, 1, 1, 0}) {
    SCOPED_TRACE(db_num);
    ASSERT_EQ(open(db_num, 0), 0);
    EXPECT_EQ(d[db_num].file_open_flag, 'y');
    EXPECT_EQ(d[1 - db_num].file_open_flag, 'n');
    EXPECT_EQ(di.num_open_files, 2);
  }
  EXPECT_EQ(di.access_ctr, 6);
}

// Three open databases of one file each and a limit of 3: a database with an
// index needs two files, so two must close, the least recently used first.
TEST_F(PoolTest, MakingRoomClosesAsManyDatabasesAsItTakes) {
  for (int db_num = 0; db_num < 3; ++db_num) {
    describe(d[db_num], ("DB" + std::to_string(db_num)).c_str(), {{"NAME", '4', 4}});
    create_files(d[db_num]);
  }
  keyed_database(3, "KEYS");
  di = pool_info(4, 3);
  // This order gives database 1 the counter 1, database 0 the counter 2 and database 2 the counter
  // 3, so use and number disagree.
  for (const int db_num : {1, 0, 2}) ASSERT_EQ(open(db_num, -1), 0);
  ASSERT_EQ(di.num_open_files, 3);

  // Three open files plus two make 5. Closing database 1 brings that to 4, closing database 0 to
  // 3, which fits, so database 2 stays.
  ASSERT_EQ(open(3, 0), 0);
  EXPECT_EQ(d[1].file_open_flag, 'n');
  EXPECT_EQ(d[0].file_open_flag, 'n');
  EXPECT_EQ(d[2].file_open_flag, 'y');
  EXPECT_EQ(d[3].file_open_flag, 'y');
  EXPECT_EQ(di.num_open_files, 3);
}

// Counters and pins are forced onto databases 0 and 1 once they are open; the last two members are
// the flags expected afterwards.
struct RoomCase {
  const char* name;
  std::uint16_t counter0, counter1;
  char pinned0, pinned1;
  char open0, open1;  // file_open_flag of databases 0 and 1 after opening database 2
};

class MakeRoomTest : public PoolTest, public testing::WithParamInterface<RoomCase> {};

TEST_P(MakeRoomTest, ClosesTheLeastRecentlyUsedClosableDatabase) {
  const RoomCase& c = GetParam();
  for (int db_num = 0; db_num < 3; ++db_num) {
    describe(d[db_num], ("DB" + std::to_string(db_num)).c_str(), {{"NAME", '4', 4}});
    create_files(d[db_num]);
  }
  // Databases 0 and 1 fill the limit with one file each, so opening database 2 needs one of them
  // closed.
  di = pool_info(3, 2);
  ASSERT_EQ(open(0, -1), 0);
  ASSERT_EQ(open(1, -1), 0);
  // Written after the openings, because dbopen stores its own counter in the database it opens.
  d[0].access_ctr = c.counter0;
  d[1].access_ctr = c.counter1;
  d[0].cant_close_flag = c.pinned0;
  d[1].cant_close_flag = c.pinned1;

  ASSERT_EQ(open(2, -1), 0);
  EXPECT_EQ(d[0].file_open_flag, c.open0);
  EXPECT_EQ(d[1].file_open_flag, c.open1);
  EXPECT_EQ(d[2].file_open_flag, 'y');
  // Each comparison adds 1 for a database still open, and the last 1 is database 2. With both kept
  // the count is 3, one above the limit.
  EXPECT_EQ(di.num_open_files, (c.open0 == 'y') + (c.open1 == 'y') + 1);
  EXPECT_EQ(d[0].access_ctr, c.counter0);  // closing changes no counter
  EXPECT_EQ(d[1].access_ctr, c.counter1);
}

// A database is a candidate while its counter is below 0x7FFF: 0x7FFE is closed, but with 0x7FFF
// and 0xFFFF neither is. Equal counters close the lower number. When there is no candidate,
// through counters or pins, the opening still succeeds and goes over the limit.
INSTANTIATE_TEST_SUITE_P(
    Pool, MakeRoomTest,
    testing::Values(RoomCase{"EqualCountersLowestNumber", 5, 5, 'n', 'n', 'n', 'y'},
                    RoomCase{"SmallerCounter", 7, 5, 'n', 'n', 'y', 'n'},
                    RoomCase{"JustBelowTheLimitIsACandidate", 0x7FFE, 0x7FFF, 'n', 'n', 'n', 'y'},
                    RoomCase{"FromTheLimitUpNoneIsChosen", 0x7FFF, 0xFFFF, 'n', 'n', 'y', 'y'},
                    RoomCase{"PinnedIsKept", 1, 5, 'y', 'n', 'y', 'n'},
                    RoomCase{"AllPinnedOpensBeyondTheLimit", 1, 2, 'y', 'y', 'y', 'y'}),
    access_testing::CaseName());

TEST_F(PoolTest, TheAccessCounterWrapsFrom65535ToZero) {
  keyed_database(0, "KEYS");
  // The counter is advanced before it is stored in the database, so the three openings give 65535,
  // then 0 after the 16-bit wrap, then 1.
  di.access_ctr = 65534;
  for (const std::uint16_t expected : {65535, 0, 1}) {
    ASSERT_EQ(open(0, 0), 0);
    EXPECT_EQ(di.access_ctr, expected);
    EXPECT_EQ(d[0].access_ctr, expected);
  }
}

// File creation leaves its files open in the engine; here another database
// is current when the first one is opened through the pool.
TEST_F(PoolTest, AFileTheEngineHoldsIsTakenFromTheRightDatabase) {
  describe(d[0], "FIRST", {{"THEKEY", '4', 12, 0, '*'}, {"USERNUM", '0', 8}});
  // The two layouts share no field name and carry their index on different fields, so references
  // looked up in the wrong database would not be found.
  describe(d[1], "SECOND", {{"OTHER", '4', 3}, {"CODE", '4', 2, 0, '*'}});
  create_files(d[0], false, true);
  create_files(d[1], false, true);
  di = pool_info(2, 12);

  ASSERT_EQ(open(0, 0), 0);
  // The files count from the moment the pool takes them over, even though the engine had them open
  // before.
  EXPECT_EQ(di.num_open_files, 2);
  EXPECT_EQ(i4select(d[0].index_ref[0]), d[0].index_ref[0]);
  EXPECT_NE(f4str(d[0].fld_ref[0]), nullptr);
  EXPECT_NE(f4str(d[0].fld_ref[1]), nullptr);

  ASSERT_EQ(open(1, 0), 0);
  EXPECT_EQ(di.num_open_files, 4);
  EXPECT_NE(d[1].index_ref[0], d[0].index_ref[0]);
  EXPECT_NE(f4str(d[1].fld_ref[1]), nullptr);
}

// `spoil` runs after good files were made. `result`, `open_flag` and `open_files` describe what
// dbopen returns and leaves behind.
struct FailureCase {
  const char* name;
  void (*spoil)(db_layout&);  // what is wrong with the database's files
  int result;
  char open_flag;
  int open_files;
  const char* message;
};

class OpenFailureTest : public PoolTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, LeavesTheStateItReached) {
  const FailureCase& c = GetParam();
  keyed_database(0, "KEYS");
  c.spoil(d[0]);
  make_log_unopenable();
  // The check inside the capture still records its failure; the captured text is examined
  // afterwards.
  const std::string out = output_of([&] { EXPECT_EQ(open(0, 0), c.result); });
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
  EXPECT_NE(out.find("Error opening database log file nolog\n"), std::string::npos);
  EXPECT_EQ(d[0].file_open_flag, c.open_flag);
  EXPECT_EQ(di.num_open_files, c.open_files);
  // The counter advances on a successful opening; here it stays at 0.
  EXPECT_EQ(di.access_ctr, 0);
  // A database still marked closed ends the case here. One marked open goes on to a second call,
  // which skips the opening and fails at the selection.
  if (c.open_flag != 'y') return;
  // dberror closed every database: the pool goes straight to selecting it.
  const std::string again = output_of([&] { EXPECT_EQ(open(0, 0), -1); });
  EXPECT_NE(again.find("### DBOPEN err in d4select  -1\n"), std::string::npos) << again;
  EXPECT_EQ(di.num_open_files, c.open_files);
}

// The number of open files shows how far the opening got: 0 without the data file, 1 when the
// index is missing, 2 when both are open and the field lookup fails. That last step returns 1, not
// -1.
INSTANTIATE_TEST_SUITE_P(
    Pool, OpenFailureTest,
    testing::Values(
        FailureCase{"MissingDataFile", [](db_layout&) { std::filesystem::remove("KEYS.DBF"); }, -1,
                    'n', 0, "### DBOPEN - Error opening database file -1\n"},
        FailureCase{"MissingIndexFile", [](db_layout&) { std::filesystem::remove("KEYS1.NDX"); },
                    -1, 'y', 1, "### DBOPEN - Error opening index file -1\n"},
        FailureCase{"FieldNotInTheFile",
                    [](db_layout& db) {
                      // Changes the layout alone; the file keeps the field USERNUM, so the lookup
                      // of the new name fails.
                      std::snprintf(db.fld_name[1], sizeof db.fld_name[1], "%s", "NOSUCH");
                    },
                    1, 'y', 2, "### DBOPEN ERROR IN F4REF  -1\n"}),
    access_testing::CaseName());

struct CountCase {
  int open_files, max_openable;
  int result;
};

class CounterCheckTest : public PoolTest, public testing::WithParamInterface<CountCase> {};

TEST_P(CounterCheckTest, RefusesAnOpenFileCountOutOfBounds) {
  const CountCase& c = GetParam();
  keyed_database(0, "KEYS");
  make_log_unopenable();
  // Database 0 is the one under test, so the held ones start at 1.
  count_as_open(1, c.open_files);
  di.max_files_openable = static_cast<std::int16_t>(c.max_openable);
  const std::string out = output_of([&] { EXPECT_EQ(open(0, 0), c.result); });
  const std::string message = "DBOPEN error - num open files = " + std::to_string(c.open_files) +
                              " max_openable = " + std::to_string(c.max_openable) + "\n";
  if (c.result == -10) {
    // Position 0: the pool's own message comes before the banner of dberror.
    EXPECT_EQ(out.find(message), 0u) << out;
    EXPECT_NE(out.find("Error opening database log file nolog\nHit any key to continue\n"),
              std::string::npos);
    EXPECT_EQ(console->keys_awaited, 2);  // the banner's and the pool's own
    EXPECT_EQ(d[0].file_open_flag, 'n');
    EXPECT_EQ(di.num_open_files, c.open_files);
  } else {
    EXPECT_EQ(out, "");
    EXPECT_EQ(d[0].file_open_flag, 'y');
    // Nothing can be closed because the held databases are pinned, so the count grows by the data
    // file and its index, past the limit if need be: 12 of 12 becomes 14.
    EXPECT_EQ(di.num_open_files, c.open_files + 2);
  }
}

// 13 of 12 and 11 of 10 are refused. A count equal to the limit passes, and so does 9 of 8,
// although it is over.
INSTANTIATE_TEST_SUITE_P(Pool, CounterCheckTest,
                         testing::Values(CountCase{13, 12, -10}, CountCase{11, 10, -10},
                                         CountCase{10, 12, 0}, CountCase{12, 12, 0},
                                         CountCase{9, 8, 0}));

TEST_F(PoolTest, MoreThanSevenIndexesAreReportedOnceManyFilesAreOpen) {
  describe(d[0], "WIDE", {{"F1", '4', 2, 0, '*'}, {"F2", '4', 2, 0, '*'}, {"F3", '4', 2, 0, '*'},
                          {"F4", '4', 2, 0, '*'}, {"F5", '4', 2, 0, '*'}, {"F6", '4', 2, 0, '*'},
                          {"F7", '4', 2, 0, '*'}, {"F8", '4', 2, 0, '*'}});
  create_files(d[0]);
  make_log_unopenable();
  for (const int open_files : {9, 10}) {
    SCOPED_TRACE(open_files);
    // The previous round closed everything in the engine without telling the pool, so the flag is
    // reset to make dbopen open the files again.
    d[0].file_open_flag = 'n';
    count_as_open(1, open_files);
    const std::string out = output_of([&] { EXPECT_EQ(open(0, 3), 0); });
    // The message about 8 indexes appears at 10 open files but not at 9. It is a report and no
    // refusal: the opening returns 0 in both rounds.
    EXPECT_EQ(out.find("DBOPEN error - num indexes for dataset 0 = 8\n") == 0, open_files >= 10)
        << out;
    // One data file and eight indexes add 9, on top of the pinned databases that cannot make room.
    EXPECT_EQ(di.num_open_files, open_files + 9);
    EXPECT_EQ(i4select(-1), d[0].index_ref[3]);
    d4close_all();
  }
}

TEST_F(PoolTest, DbcloseClosesOneDatabaseAndKeepsTheCounters) {
  keyed_database(0, "KEYS");
  EXPECT_EQ(dbclose(d.data(), &di, 0), 0);  // not open: nothing to do
  EXPECT_EQ(di.num_open_files, 0);
  ASSERT_EQ(open(0, 0), 0);
  ASSERT_EQ(dbclose(d.data(), &di, 0), 0);
  EXPECT_EQ(d[0].file_open_flag, 'n');
  EXPECT_EQ(di.num_open_files, 0);
  // Closing is not a use, so the counter of the last opening stays.
  EXPECT_EQ(d[0].access_ctr, 1);
  EXPECT_LT(d4select(d[0].db_ref), 0);  // gone from the engine
}

TEST_F(PoolTest, DbcloseReportsAFailingIndexCloseAndKeepsTheCount) {
  keyed_database(0, "KEYS");
  ASSERT_EQ(open(0, 0), 0);
  // The layout still says open and still holds its references, so dbclose goes ahead and fails at
  // the first index.
  d4close_all();  // behind the pool's back, as at the end of a run
  make_log_unopenable();
  const std::string out = output_of([&] { EXPECT_EQ(dbclose(d.data(), &di, 0), -1); });
  EXPECT_NE(out.find("### DBCLOSE - Error closing index file -1\n### file = 0 KEYS num_files = 1\n"
                     "### index = 0 KEYS1\n"),
            std::string::npos)
      << out;
  // The failed close leaves both the flag and the count as they were, still 2 for files the engine
  // no longer has.
  EXPECT_EQ(d[0].file_open_flag, 'y');
  EXPECT_EQ(di.num_open_files, 2);
}

// In debug builds a successful dbopen or dbclose checks that the count of
// open files matches the open databases and their indexes.
TEST_F(PoolTest, AMiscountedOpenFileIsCaughtInDebugBuilds) {
  keyed_database(0, "KEYS");
  ASSERT_EQ(open(0, 0), 0);
  // The count is now 3, while the database has one data file and one index open.
  ++di.num_open_files;
  // In a debug build the call runs in a child process and must die with this text, so the count
  // here stays wrong for the next check. With NDEBUG the call simply runs.
  EXPECT_DEBUG_DEATH(open(0, 0), "open_files_counted");
  EXPECT_DEBUG_DEATH(dbclose(d.data(), &di, 0), "open_files_counted");
}

TEST_F(PoolTest, ASelectionOutsideTheLayoutIsRefused) {
  keyed_database(0, "KEYS");
  // With one database of one index, database 1 and index 1 are just past the end. Index -1 is
  // allowed as record order, so -2 is the first index number too low.
  for (const auto& selection : {std::pair{1, -1}, {-1, 0}, {0, 1}, {0, -2}}) {
    const std::string out =
        output_of([&] { EXPECT_EQ(open(selection.first, selection.second), -1); });
    EXPECT_NE(out.find("DBOPEN error - no "), std::string::npos) << out;
  }
  // The selection is checked before anything is opened, so four refusals leave no trace in the
  // flag or the count.
  EXPECT_EQ(d[0].file_open_flag, 'n');
  EXPECT_EQ(di.num_open_files, 0);
}

}  // namespace
