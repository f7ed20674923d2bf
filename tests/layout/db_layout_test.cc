// The field type table (names, codes, data file types, stored widths) and
// the record structure rule (member places and sizes).
#include "db/layout/db_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the field type table, by name and by code, and the rule that places fields as members of
// a record. layout_of builds a layout with only the count, codes and lengths set, which
// member_places turns into positions and a total size; the other tests call the lookups directly.
// The tests share no state.
struct FieldSpec {
  char code;
  int db_len;
};

db_layout layout_of(const std::vector<FieldSpec>& fields) {
  db_layout d{};
  // The list has to fit the layout's field arrays, since the loop below writes one element per
  // entry without a bound.
  d.num_flds = static_cast<std::int16_t>(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    d.fld_db_type[i] = fields[i].code;
    d.db_len[i] = static_cast<std::int16_t>(fields[i].db_len);
  }
  return d;
}

TEST(FieldTypeTable, MapsEveryTypeNameToItsCodeAndDataFileType) {
  struct Row {
    const char* name;
    char code;
    char dbf_type;
  };
  const Row rows[] = {
      {"numeric i   ", '0', 'N'}, {"numeric f   ", '1', 'N'}, {"packed dc i ", '2', 'C'},
      {"packed dc f ", '3', 'C'}, {"char        ", '4', 'C'}, {"packed char ", '5', 'C'},
      {"date ymd    ", '6', 'C'}, {"date ymd pk ", '7', 'C'}, {"date db4    ", '8', 'D'},
      {"date db4 pk ", '9', 'C'}, {"bit flags   ", 'A', 'C'},
  };
  for (const Row& row : rows) {
    const FieldType* type = field_type_by_name(row.name);
    ASSERT_NE(type, nullptr) << row.name;
    EXPECT_EQ(type->code, row.code) << row.name;
    EXPECT_EQ(type->dbf_type, row.dbf_type) << row.name;
    // Compares pointers, so both lookups must return the same table entry and not just equal
    // contents.
    EXPECT_EQ(field_type_by_code(row.code), type);
  }
  // Makes a type that is added to the table without a row here fail the test.
  EXPECT_EQ(field_types().size(), std::size(rows));
  EXPECT_EQ(field_type_by_name("char"), nullptr);          // the blanks are part of the name
  EXPECT_EQ(field_type_by_name("CHAR        "), nullptr);
  EXPECT_EQ(field_type_by_code('B'), nullptr);
}

TEST(FieldTypeTable, StoredWidths) {
  EXPECT_EQ(stored_width('1', 8), 9);   // numeric f carries its point
  EXPECT_EQ(stored_width('0', 7), 7);
  EXPECT_EQ(stored_width('8', 6), 8);   // a dBASE date is always 8 wide
  EXPECT_EQ(stored_width('2', 4), 4);
  EXPECT_EQ(stored_width('Z', 4), 0);
  // These three values fit count * 8 / 7 rounded down: 7 gives 8, 6 gives 6 and 14 gives 16.
  EXPECT_EQ(packed_char_count(7), 8);
  EXPECT_EQ(packed_char_count(6), 6);
  EXPECT_EQ(packed_char_count(14), 16);
}

TEST(RecordStructureRule, KeyRecordsPutTheIntegerAfterOneFiller) {
  MemberPlace places[2];
  // The text takes 12 + 1 = 13 bytes, so the integer moves from 13 to the even position 14 and its
  // 4 bytes end the record at 18.
  EXPECT_EQ(member_places(layout_of({{'4', 12}, {'0', 7}}), places), 18);
  EXPECT_EQ(places[0].position, 0);
  EXPECT_EQ(places[0].size, 13);
  EXPECT_EQ(places[1].position, 14);
  EXPECT_EQ(member_places(layout_of({{'4', 40}, {'0', 10}}), places), 46);
  EXPECT_EQ(places[1].position, 42);
  // With an odd-length text first, no filler is needed.
  EXPECT_EQ(member_places(layout_of({{'4', 11}, {'0', 7}}), places), 16);
  // 11 + 1 = 12 is already even, so the integer starts there and the record ends at 16.
  EXPECT_EQ(places[1].position, 12);
}

TEST(RecordStructureRule, MemberSizesByType) {
  struct Row {
    char code;
    int db_len;
    int size;
  };
  // A text of length 1 gets no extra byte, while length 2 takes 3. A packed text of 7 unpacks to 8
  // characters plus one byte, hence 9. The four date types take 7 bytes whatever their stored
  // length.
  const Row rows[] = {
      {'4', 1, 1}, {'4', 2, 3}, {'5', 7, 9}, {'6', 6, 7}, {'7', 3, 7},
      {'8', 8, 7}, {'9', 4, 7}, {'A', 1, 8}, {'1', 8, 8}, {'3', 4, 8},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(member_place(0, row.code, row.db_len).size, row.size) << row.code;
  }
  // Only numeric members move to an even position; others follow directly.
  EXPECT_EQ(member_place(1, '2', 4).position, 2);
  EXPECT_EQ(member_place(1, '3', 4).position, 2);
  EXPECT_EQ(member_place(1, '4', 5).position, 1);
  EXPECT_EQ(member_place(1, 'A', 1).position, 1);
  // An unknown code neither moves the position nor takes space.
  const MemberPlace unknown = member_place(5, 'Q', 3);
  EXPECT_EQ(unknown.position, 5);
  EXPECT_EQ(unknown.size, 0);
}

}  // namespace
