// The layout tables: the DB layer's description of the databases a program
// works with. The schema loader fills them; every other DB layer operation
// receives them by pointer and reads or changes them in place.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

// Fixed limits of the tables.
inline constexpr int kMaxFields = 75;        // fields per database
inline constexpr int kMaxIndexes = 9;        // index key fields per database
inline constexpr int kFieldNameSize = 11;    // 10 characters and a zero byte
inline constexpr int kDbNameSize = 9;        // 8 characters and a zero byte
inline constexpr int kIndexNameSize = 10;    // 9 characters and a zero byte
inline constexpr int kFlagsPerBitField = 8;
inline constexpr int kFlagNameSize = 11;     // 10 characters and a zero byte
inline constexpr int kTypeNameLength = 12;   // schema type names, blanks included

// One database. The position of an entry in the caller's array is the
// database number every operation takes.
struct db_layout {
  char file_open_flag;                    // 'y' while its files are open in the engine
  char cant_close_flag;                   // 'y' pins it in the open-file pool
  std::uint16_t access_ctr;               // layer-wide counter at its last selection
  char db_name[kDbNameSize];              // data file name without ".DBF"
  std::int16_t db_ref;                    // engine reference of the data file, -1 if closed
  std::int16_t num_flds;
  char fld_name[kMaxFields][kFieldNameSize];
  std::int32_t fld_ref[kMaxFields];       // engine field references, set by the pool
  std::int16_t db_len[kMaxFields];        // schema length, 1 to 999
  char fld_db_type[kMaxFields];           // field type code '0'-'9', 'A'
  char index_flag[kMaxFields];            // ' ', or the index marker '*' / '!'
  std::int8_t dec_pos[kMaxFields];        // decimal positions 0 to 9
  std::int16_t num_indexes;
  char index_name[kMaxIndexes][kIndexNameSize];  // index file names without ".NDX"
  std::int16_t index_ref[kMaxIndexes];    // engine index references, set by the pool
};

// The program's pool counters and current selection.
struct MYDBINFO {
  std::uint16_t access_ctr;          // bumped at every selection by the pool
  std::int16_t num_open_files;       // data files plus index files open now
  std::int16_t num_files;            // valid entries of the db_layout array
  std::int16_t selected_file;        // database of the current operation, -1 none
  std::int16_t selected_index;       // index of the current operation, -1 none
  std::int16_t max_files_openable;   // from the BEGIN SCHEMA line, 12 by default
};

// The names of the eight flags of one bit-flags field.
struct BITFLDS {
  std::int16_t fld_num;
  char bitfld_name[kFlagsPerBitField][kFlagNameSize];
};

// What one schema field type means, for the loader, file creation and both
// record conversions. This table is the one place that knows it.
struct FieldType {
  std::string_view schema_name;  // the 12-character type name, trailing blanks included
  char code;                     // '0'-'9' or 'A', stored in fld_db_type
  char dbf_type;                 // dBASE III field type: 'N', 'C' or 'D'
  bool even_aligned;             // structure member must start at an even position
};

// The eleven types, in code order: the position of a type in this table is
// its type index, which the conversions' own tables of the types follow.
inline constexpr std::array<FieldType, 11> kFieldTypes{{
    {"numeric i   ", '0', 'N', true},
    {"numeric f   ", '1', 'N', true},
    {"packed dc i ", '2', 'C', true},
    {"packed dc f ", '3', 'C', true},
    {"char        ", '4', 'C', false},
    {"packed char ", '5', 'C', false},
    {"date ymd    ", '6', 'C', false},
    {"date ymd pk ", '7', 'C', false},
    {"date db4    ", '8', 'D', false},
    {"date db4 pk ", '9', 'C', false},
    {"bit flags   ", 'A', 'C', false},
}};

// The type index of a code ('0'-'9' give 0-9, 'A' 10); -1 for any other.
constexpr int field_type_index(char code) {
  if (code >= '0' && code <= '9') return code - '0';
  return code == 'A' ? 10 : -1;
}

// True when `table` (an array of rows with a `code` member) has one row per
// type in type index order. Every table of the types checks itself with it at
// compile time, so that no type is missing or out of place in any of them.
template <typename Table>
constexpr bool lists_every_type_in_order(const Table& table) {
  if (std::size(table) != kFieldTypes.size()) return false;
  std::size_t i = 0;
  for (const auto& row : table) {
    if (row.code != kFieldTypes[i++].code) return false;
  }
  return true;
}

// The eleven types, in code order.
std::span<const FieldType> field_types();

// The type whose 12-character schema name is exactly `name`; null if none.
const FieldType* field_type_by_name(std::string_view name);

// The type of a code; null for a code that is not one of the eleven.
constexpr const FieldType* field_type_by_code(char code) {
  const int index = field_type_index(code);
  return index < 0 ? nullptr : &kFieldTypes[static_cast<std::size_t>(index)];
}

// Width of the data file field: db_len, one more for "numeric f" (the point),
// 8 for a dBASE date. 0 for an unknown code.
constexpr int stored_width(char code, int db_len) {
  const FieldType* type = field_type_by_code(code);
  if (type == nullptr) return 0;
  if (type->dbf_type == 'D') return 8;
  return code == '1' ? db_len + 1 : db_len;
}

// Character count of a "packed char" member: db_len + db_len / 7.
constexpr int packed_char_count(int db_len) { return db_len + db_len / 7; }

// Where one member of a record structure lies.
struct MemberPlace {
  int position;  // first byte of the member
  int size;      // bytes it occupies (0 for an unknown code)
};

// The record structure rule: the member of a field with `code` and `db_len`
// that follows a member ending at `struct_pos`. Members of codes 0-3 start at
// an even position (one filler byte skipped); there are no other fillers.
// An unknown code gives size 0 at `struct_pos` itself.
MemberPlace member_place(int struct_pos, char code, int db_len);

// The places of the members of database `d`, in field order. Writes
// min(d.num_flds, out.size()) entries and returns the structure's size.
int member_places(const db_layout& d, std::span<MemberPlace> out);
