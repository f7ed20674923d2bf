// The schema loader: each refusal with its message and result, the listing,
// the columns it reads, where the body ends, index names and bit flags.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/records.h"
#include "db/layout/schema.h"
#include "tests/layout/schema_text.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using schema_text::field;
using schema_text::flag;
using schema_text::lines;

// Feeds schema texts to dblaylod and checks its result, its printed output and the tables it
// fills. Tables starts out filled with this byte, so a test can tell what the loader wrote from
// what it left alone, both inside the tables and behind the spans it was given. Texts are put
// together from the field and flag helpers, then go through load_text, which writes them to a
// temporary folder, and load_file, which captures the output. Each load gets fresh tables, so no
// state passes from one case to the next.
constexpr unsigned char kUntouched = 0x5A;

// Tables with one spare entry behind each span the loader gets, so that a
// write beyond the span shows.
struct Tables {
  std::array<db_layout, 3> d;
  MYDBINFO di;
  std::array<BITFLDS, 31> bitflds;
  // The counts set how much of each array the loader is given; they must stay within the array
  // sizes, 3 and 31, because span::first requires it.
  std::size_t db_count = 2;
  std::size_t bitflds_count = 30;

  Tables() {
    // Filling instead of zeroing means that a member expected to be 0 passes only if the loader
    // really set it.
    std::memset(d.data(), kUntouched, sizeof d);
    std::memset(&di, kUntouched, sizeof di);
    std::memset(bitflds.data(), kUntouched, sizeof bitflds);
  }
  bool untouched_beyond_spans() const {
    // The checked area follows the counts: with bitflds_count lowered to 1, the 30 entries behind
    // the first are checked.
    return untouched(&d[db_count], sizeof(db_layout) * (d.size() - db_count)) &&
           untouched(&bitflds[bitflds_count], sizeof(BITFLDS) * (bitflds.size() - bitflds_count));
  }
  static bool untouched(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
      if (p[i] != kUntouched) return false;
    }
    return true;
  }
};

struct Load {
  int result;
  std::string output;
};

Load load_file(const char* path, Tables& t, char display_flag = 'n') {
  testing::internal::CaptureStdout();
  // The spans end before the spare entries, so the loader sees tables of db_count and
  // bitflds_count elements and must refuse what does not fit.
  const int result = dblaylod(path, std::span(t.d).first(t.db_count), &t.di,
                              std::span(t.bitflds).first(t.bitflds_count), display_flag);
  std::fflush(stdout);
  return {result, testing::internal::GetCapturedStdout()};
}

Load load_text(const std::string& text, Tables& t, char display_flag = 'n') {
  // The folder lives until this function returns, which is after the load, so the bare file name
  // below refers to the file just written.
  testing_support::TempDir dir;
  dir.write_file("schema.d", text);
  return load_file("schema.d", t, display_flag);
}

// Ends inside the first database, so field lines can be added directly behind it.
const std::string kBegin = "BEGIN SCHEMA\n 1. KEYS\n";
const std::string kKeyField = field('*', "thekey", "char        ", " 12", '0');
const std::string kBitField = field(' ', "flags", "bit flags   ", "  1", '0');

std::string flag_lines(int count) {
  std::vector<std::string> flags;
  // A bit-flags field needs eight of these lines; a count of 7 leaves it one short.
  for (int i = 0; i < count; ++i) flags.push_back(flag("f" + std::to_string(i)));
  return lines(flags);
}

std::string many_fields(char marker, int count) {
  std::vector<std::string> fields;
  for (int i = 0; i < count; ++i) {
    // The numbered names all differ, so the check for repeated names does not get in before the
    // limit being tested.
    fields.push_back(field(marker, "k" + std::to_string(i), "char        ", "  4", '0'));
  }
  return lines(fields);
}

struct BadSchema {
  const char* what;
  std::string text;
  std::string message;
  int result;
  std::size_t bitflds_count = 30;
};

std::vector<BadSchema> bad_schemas() {
  // Continues the names of many_fields: 75 fields are k0 to k74, so k75 is the 76th. In the same
  // way k9 follows nine index fields as the tenth.
  const std::string field76 = field(' ', "k75", "char        ", "  4", '0');
  const std::string index10 = field('*', "k9", "char        ", "  4", '0');
  // Some rows depend on exact columns. "END SCHEMA " with its trailing blank is not the end
  // marker, so it is read as a field line whose name starts at position 1, "ND SCHEMA", with a
  // blank length that counts as zero. A field line cut to 45 characters has lost its decimals
  // digit, the 46th. Seven flag lines give -3 when the file ends there, but -4 when END SCHEMA is
  // taken as the eighth.
  return {
      {"no BEGIN SCHEMA line", "BEGIN\n 1. KEYS\n", "ERROR - schema.d has no BEGIN SCHEMA statement\n", -3},
      {"BEGIN SCHEMA after the last line break", "BEGIN SCHEMA",
       "ERROR - schema.d has no BEGIN SCHEMA statement\n", -3},
      {"tab in an ignored body line", kBegin + " \tcomment\n",
       "Found bad characters in line  \tcomment\n", -1},
      {"code 128 in a field line", kBegin + "*th\x80key\n", "Found bad characters in line *th\x80key\n",
       -1},
      {"database name below A", "BEGIN SCHEMA\n 1. 1KEYS      x\n",
       "Error, first byte of file 1KEYS    less than 'A'\n", -3},
      {"empty database name", "BEGIN SCHEMA\n 1.\n", "Error, first byte of file  less than 'A'\n", -3},
      {"length zero", kBegin + field(' ', "count", "numeric i   ", "  0", '0') + "\n",
       "*** Error, fld len for fld count = zero\n", -1},
      {"blank length", kBegin + field(' ', "count", "numeric i   ", "   ", '0') + "\n",
       "*** Error, fld len for fld count = zero\n", -1},
      {"decimals not a digit", kBegin + field(' ', "count", "numeric i   ", "  5", 'x') + "\n",
       "*** Error, non-numeric num of decimal pos for fld count\n", -2},
      {"field line of 45 characters", kBegin + kKeyField.substr(0, 45) + "\n",
       "*** Error, non-numeric num of decimal pos for fld thekey\n", -2},
      {"unknown type", kBegin + field(' ', "thekey", "Char        ", " 12", '0') + "\n",
       "*** Error, fld type for fld thekey = Char        \n", -1},
      {"end of file in the flag lines", kBegin + kBitField + "\n" + flag_lines(7),
       "*** Error, unexpected end of file fld flags\n", -3},
      {"END SCHEMA read as the eighth flag", kBegin + kBitField + "\n" + flag_lines(7) + "END SCHEMA\n",
       "Error, bit flag flags did not have 8 bits\n", -4},
      {"flag name starting with a blank", kBegin + kBitField + "\n" + flag(" x") + "\n",
       "Invalid name for fld flags bitfld  x\n", -5},
      {"empty flag name", kBegin + kBitField + "\n" + flag("") + "\n",
       "Invalid name for fld flags bitfld \n", -5},
      {"flag name starting with code 128", kBegin + kBitField + "\n" + flag("\x80x") + "\n",
       "Invalid name for fld flags bitfld \x80x\n", -5},
      {"flag name starting with code 255", kBegin + kBitField + "\n" + flag("\xffx") + "\n",
       "Invalid name for fld flags bitfld \xffx\n", -5},
      {"duplicate field name", kBegin + kKeyField + "\n" + kKeyField + "\n",
       "Error in file KEYS, fldname thekey duplicated in element 1 and 0\n", -2},
      {"END SCHEMA with a trailing blank", kBegin + kKeyField + "\nEND SCHEMA \n",
       "*** Error, fld len for fld ND SCHEMA = zero\n", -1},
      {"comment with a letter at position 1", kBegin + " comment\n",
       "*** Error, fld len for fld comment = zero\n", -1},
      {"more databases than the table holds", "BEGIN SCHEMA\n 1. ONE\n 2. TWO\n 3. THREE\n",
       "Error, more than 2 databases in line  3. THREE\n", -1},
      {"field before the first database", "BEGIN SCHEMA\n" + kKeyField + "\n",
       "Error, field before the first database in line " + kKeyField + "\n", -1},
      {"76 fields", kBegin + many_fields(' ', 75) + field76 + "\n",
       "Error, more than 75 fields in file KEYS in line " + field76 + "\n", -1},
      {"10 index fields", kBegin + many_fields('*', 9) + index10 + "\n",
       "Error, more than 9 index fields in file KEYS in line " + index10 + "\n", -1},
      {"more bit-flags fields than the table holds",
       kBegin + kBitField + "\n" + flag_lines(8) + field(' ', "more", "bit flags   ", "  1", '0') + "\n" +
           flag_lines(8),
       "Error, more than 1 bit flags fields in line " + field(' ', "more", "bit flags   ", "  1", '0') +
           "\n",
       -1, 1},
  };
}

TEST(SchemaLoader, RefusesBadSchemasWithTheirMessageAndResult) {
  for (const BadSchema& row : bad_schemas()) {
    SCOPED_TRACE(row.what);
    Tables t;
    // Set before the load because it decides the size of the span; the last row lowers it to 1 so
    // that a second bit-flags field is one too many.
    t.bitflds_count = row.bitflds_count;
    const Load load = load_text(row.text, t);
    EXPECT_EQ(load.output, row.message);
    EXPECT_EQ(load.result, row.result);
    // A refusal for too many entries must come before the entry is written, not after.
    EXPECT_TRUE(t.untouched_beyond_spans());
    // Of MYDBINFO only the open-file limit is set, and only past BEGIN SCHEMA.
    const bool begin_reached = row.message.find("BEGIN SCHEMA") == std::string::npos;
    // 12 is the limit when the line gives no number. 0x5A5A is the fill byte twice, a 16-bit
    // member that was not written.
    EXPECT_EQ(t.di.max_files_openable, begin_reached ? 12 : 0x5A5A);
    // The database count is written only by a load that succeeds, so after a refusal it still
    // holds the fill.
    EXPECT_EQ(t.di.num_files, 0x5A5A);
  }
}

TEST(SchemaLoader, MissingFileIsReported) {
  // A new, empty folder makes sure that no file of this name is found.
  testing_support::TempDir dir;
  Tables t;
  const Load load = load_file("nothere.d", t);
  EXPECT_EQ(load.output, "Error opening nothere.d\n");
  EXPECT_EQ(load.result, -1);
}

TEST(SchemaLoader, ListsTheExampleAndFillsTheTables) {
  const std::string example =
      "BEGIN SCHEMA\n"
      " 1. KEYS\n"
      "*thekey                  char           12   0\n"
      " usernum                 numeric i       7   0\n"
      "END SCHEMA\n";
  Tables t;
  const Load load = load_text(example, t, 'y');
  // Databases and index files are listed from 1 but fields from 0, and a field without an index
  // ends its line after the type and a blank.
  EXPECT_EQ(load.output,
            " ****** ADDING DB  1 KEYS ******\n"
            "  KEYS fld   0 thekey     db_len  12 type 4 index file  1 KEYS1\n"
            "  KEYS fld   1 usernum    db_len   7 type 0 \n"
            "Found 'END SCHEMA'\n");
  // Stops here on a refusal, since the tables would then hold only part of the schema.
  ASSERT_EQ(load.result, 0);
  const db_layout& db = t.d[0];
  EXPECT_STREQ(db.db_name, "KEYS");
  EXPECT_EQ(db.num_flds, 2);
  EXPECT_STREQ(db.fld_name[0], "thekey");
  EXPECT_STREQ(db.fld_name[1], "usernum");
  EXPECT_EQ(db.db_len[0], 12);
  EXPECT_EQ(db.db_len[1], 7);
  EXPECT_EQ(db.fld_db_type[0], '4');
  EXPECT_EQ(db.fld_db_type[1], '0');
  EXPECT_EQ(db.dec_pos[1], 0);
  EXPECT_EQ(db.index_flag[0], '*');
  EXPECT_EQ(db.index_flag[1], ' ');
  EXPECT_EQ(db.num_indexes, 1);
  EXPECT_STREQ(db.index_name[0], "KEYS1");
  // From here on the values are the starting state for file access: nothing open, nothing
  // selected, counters at zero, and -1 where there is no reference yet.
  EXPECT_EQ(db.file_open_flag, 'n');
  EXPECT_EQ(db.cant_close_flag, 'n');
  EXPECT_EQ(db.access_ctr, 0);
  EXPECT_EQ(db.db_ref, -1);
  EXPECT_EQ(t.di.num_files, 1);
  EXPECT_EQ(t.di.access_ctr, 0);
  EXPECT_EQ(t.di.num_open_files, 0);
  EXPECT_EQ(t.di.selected_file, -1);
  EXPECT_EQ(t.di.selected_index, -1);
  EXPECT_EQ(t.di.max_files_openable, 12);
  EXPECT_TRUE(t.untouched_beyond_spans());

  Tables quiet;
  EXPECT_EQ(load_text(example, quiet, 'Y').output, "");  // only a lower-case y lists
}

TEST(SchemaLoader, ShippedSchemasMatchTheKeyRecords) {
  TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
  struct Row {
    const char* file;
    const char* db_name;
    int key_length;
    int record_size;
  };
  for (const Row& row : {Row{"schema/keys.d", "KEYS", 12, sizeof(KEYS)},
                         Row{"schema/keyl.d", "KEYL", 40, sizeof(KEYL)}}) {
    SCOPED_TRACE(row.file);
    Tables t;
    // Loads from the source tree by full path, so the shipped files themselves are tested and not
    // a copy of their text.
    const Load load = load_file(testing_support::source_path(row.file).c_str(), t);
    ASSERT_EQ(load.result, 0) << load.output;
    EXPECT_EQ(load.output, "");
    const db_layout& db = t.d[0];
    EXPECT_EQ(t.di.num_files, 1);
    EXPECT_STREQ(db.db_name, row.db_name);
    ASSERT_EQ(db.num_flds, 2);
    EXPECT_EQ(db.fld_db_type[0], '4');
    EXPECT_EQ(db.db_len[0], row.key_length);
    EXPECT_EQ(db.index_flag[0], '*');
    EXPECT_EQ(db.fld_db_type[1], '0');
    // The largest 32-bit signed number has ten digits, so a narrower field could not store each
    // user number.
    EXPECT_EQ(db.db_len[1], 10);  // holds 2147483647
    EXPECT_EQ(db.dec_pos[1], 0);
    EXPECT_EQ(db.index_flag[1], ' ');
    EXPECT_EQ(db.num_indexes, 1);
    MemberPlace places[2];
    // The sizes follow from the record rule: 12 + 1 text bytes, one filler and a 4-byte integer
    // make 18 for KEYS, and 40 + 1 + 1 + 4 make 46 for KEYL. If the struct and the schema drift
    // apart, this comparison fails.
    EXPECT_EQ(member_places(db, places), row.record_size);
  }
}

TEST(SchemaLoader, OpenFileLimitComesFromTheBeginSchemaLine) {
  struct Row {
    std::string line;
    int limit;
  };
  // The first number in the line counts, so "12 then 7" gives 12. A 0 falls back to 12, as no
  // number does. From 1234567 the six digits 123456 are read and clamped. BEGIN SCHEMA is 12
  // characters long, so 67 blanks put the 7 at position 79, counted from 0, the last one looked
  // at.
  const Row rows[] = {
      {"BEGIN SCHEMA", 12},
      {"BEGIN SCHEMA 6", 6},
      {"  BEGIN SCHEMA 12 then 7", 12},
      {"5 files: BEGIN SCHEMA 9", 5},         // a number before the words counts
      {"BEGIN SCHEMA 0", 12},
      {"BEGIN SCHEMA 00009", 9},
      {"BEGIN SCHEMA 1234567", 32767},        // six digits read, clamped to the member
      {"BEGIN SCHEMA 20000", 20000},
      {"BEGIN SCHEMA" + std::string(68, ' ') + "7", 12},  // position 80 is past the look
      {"BEGIN SCHEMA" + std::string(67, ' ') + "7", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Tables t;
    // The line before holds a 3, which must not be taken as the limit.
    ASSERT_EQ(load_text("numbers 3 here are preamble\n" + row.line + "\n", t).result, 0);
    EXPECT_EQ(t.di.max_files_openable, row.limit);
    EXPECT_EQ(t.di.num_files, 0);  // no database line: zero databases
  }
}

TEST(SchemaLoader, ReadsFieldColumns) {
  struct Row {
    std::string line;
    int db_len;
    int dec_pos;
    char type;
    char index_flag;
  };
  // The length column is three characters wide: " 12", "12 ", "012" and "12x" all give 12, so
  // blanks around the digits and a character behind them do no harm. A '+' in the first column
  // still makes a field line but not an index, and is stored as a blank. Text behind the decimals
  // digit is ignored.
  const Row rows[] = {
      {field(' ', "amount", "numeric i   ", " 12", '0'), 12, 0, '0', ' '},
      {field(' ', "amount", "numeric f   ", "12 ", '3'), 12, 3, '1', ' '},
      {field('!', "amount", "packed dc f ", "012", '9'), 12, 9, '3', '!'},
      {field(' ', "amount", "date db4 pk ", "12x", '0'), 12, 0, '9', ' '},
      {field('+', "amount", "packed char ", "999", '0') + " and more", 999, 0, '5', ' '},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Tables t;
    // Only the tested line follows the database line, so the values are all found in element 0.
    ASSERT_EQ(load_text(kBegin + row.line + "\n", t).result, 0);
    const db_layout& db = t.d[0];
    EXPECT_EQ(db.db_len[0], row.db_len);
    EXPECT_EQ(db.dec_pos[0], row.dec_pos);
    EXPECT_EQ(db.fld_db_type[0], row.type);
    EXPECT_EQ(db.index_flag[0], row.index_flag);
    EXPECT_STREQ(db.fld_name[0], "amount");
  }
  EXPECT_EQ(kKeyField.size(), 46u);  // the complete line of the table above; 45 fails
}

TEST(SchemaLoader, WhereTheBodyEnds) {
  struct Row {
    const char* what;
    std::string body;
    int num_flds;
  };
  const std::string second = field(' ', "usernum", "numeric i   ", "  7", '0');
  // The tab in "not read" would be refused as a bad character if the loader saw it, so a result of
  // 0 proves that reading stopped at the marker. In the last row four lines, among them an empty
  // one, come before the field and must neither add a field nor cause a refusal.
  const Row rows[] = {
      {"end of file without a marker", kKeyField + "\n" + second + "\n", 2},
      {"a last line without line break is no line", kKeyField + "\n" + second, 1},
      {"END SCHEMA", kKeyField + "\nEND SCHEMA\n\tnot read\n", 1},
      {"three stars", kKeyField + "\n*** the rest\n\tnot read\n", 1},
      {"ignored lines", "\n  blank at 1\n 1x digit without point\n-\n" + kKeyField + "\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tables t;
    const Load load = load_text(kBegin + row.body, t);
    EXPECT_EQ(load.output, "");
    ASSERT_EQ(load.result, 0);
    EXPECT_EQ(t.d[0].num_flds, row.num_flds);
  }
}

TEST(SchemaLoader, NamesIndexesAfterTheDatabase) {
  // The database name ends after eight characters; the rest of the line is ignored.
  const std::string schema = "BEGIN SCHEMA\n 1. CUSTOMER  a long name cut at 8\n" +
                             field('*', "a", "char        ", "  4", '0') + "\n" +
                             field(' ', "b", "char        ", "  4", '0') + "\n" +
                             field('!', "c", "char        ", "  4", '0') + "\n" +
                             field('*', "d", "char        ", "  4", '0') + "\n";
  Tables t;
  ASSERT_EQ(load_text(schema, t).result, 0);
  const db_layout& db = t.d[0];
  EXPECT_STREQ(db.db_name, "CUSTOMER");
  EXPECT_EQ(db.num_indexes, 3);
  // An index name also has at most eight characters, so the database name is cut to seven,
  // CUSTOME, to make room for the number.
  EXPECT_STREQ(db.index_name[0], "CUSTOME1");
  // The unmarked field b takes no number, so c gets 2 and d gets 3.
  EXPECT_STREQ(db.index_name[1], "CUSTOME2");
  EXPECT_STREQ(db.index_name[2], "CUSTOME3");
  // Compares the first four flags as one block; the mark is kept as written, '*' or '!'.
  EXPECT_EQ(std::string(db.index_flag, 4), "* !*");
}

TEST(SchemaLoader, BitFlagsAcrossDatabasesInBothLineEndings) {
  // The bit-flags field is element 1 in the first database and element 0 in the second, so the
  // field number and the entry number in the flag table differ in both. Each database has one flag
  // called undef, at different places.
  const std::vector<std::string> schema = {
      "BEGIN SCHEMA", " 1. FIRST", field(' ', "name", "char        ", "  8", '0'), kBitField,
      flag("undef"), flag("b1"), flag("b2"), flag("b3"), flag("b4"), flag("b5"), flag("b6"),
      flag("7th"),
      " 2. SECOND", kBitField,
      "\t" + flag("c0").substr(1),  // a tab where a flag line is not read does no harm
      flag("c1"), flag("c2"), flag("undef"), flag("c4"), flag("c5"), flag("c6"), flag("c7"),
  };
  // With CR LF the flag names must compare equal without a trailing CR, and the bad-character
  // check must not refuse the CR.
  for (const char* line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end[0] == '\r' ? "CR LF" : "LF");
    Tables t;
    // Lines before BEGIN SCHEMA are not checked for bad characters, so this tab is accepted.
    std::string text = "a\tpreamble line with a tab\n";
    for (const std::string& line : schema) text += line + line_end;
    const Load load = load_text(text, t, 'y');
    ASSERT_EQ(load.result, 0) << load.output;
    EXPECT_EQ(t.di.num_files, 2);
    // fld_num is the field's place within its own database, while the entries of the flag table
    // run on across databases: the second database uses entry 1.
    EXPECT_EQ(t.bitflds[0].fld_num, 1);
    EXPECT_STREQ(t.bitflds[0].bitfld_name[0], "undef0");
    EXPECT_STREQ(t.bitflds[0].bitfld_name[7], "7th");
    EXPECT_EQ(t.bitflds[1].fld_num, 0);
    EXPECT_STREQ(t.bitflds[1].bitfld_name[0], "c0");
    // The number added to undef counts the undef flags over the whole schema and is not the bit's
    // place: this one is at place 3 but is the second, so it becomes undef1.
    EXPECT_STREQ(t.bitflds[1].bitfld_name[3], "undef1");
    EXPECT_EQ(t.d[1].num_flds, 1);
    EXPECT_EQ(t.d[1].fld_db_type[0], 'A');
    // The flag names are listed before the line of the field they belong to, because the eight
    // flag lines are read first.
    EXPECT_NE(load.output.find("      b6\n      7th\n  FIRST fld   1 flags      db_len   1 type A \n"),
              std::string::npos)
        << load.output;
    EXPECT_TRUE(t.untouched_beyond_spans());
  }
}

}  // namespace
