// The layout tables' one table of field types, and the record structure
// rule: where each member of a program's record structure lies.
#include "db/layout/db_layout.h"

#include <algorithm>
#include <array>

namespace {

static_assert(lists_every_type_in_order(kFieldTypes));
static_assert(std::all_of(kFieldTypes.begin(), kFieldTypes.end(), [](const FieldType& t) {
  return t.schema_name.size() == kTypeNameLength &&
         &kFieldTypes[static_cast<std::size_t>(field_type_index(t.code))] == &t;
}));

// Bytes the structure member of a field occupies.
constexpr int member_size(char code, int db_len) {
  switch (code) {
    case '0': case '2': return 4;                       // signed 32-bit integer
    case '1': case '3': return 8;                       // 64-bit floating point
    case '4': return db_len == 1 ? 1 : db_len + 1;      // text; length 1 has no zero byte
    case '5': return packed_char_count(db_len) + 1;
    case '6': case '7': case '8': case '9': return 7;   // YYMMDD and a zero byte
    case 'A': return 8;                                 // eight flag characters
    default: return 0;
  }
}

// Every type has a member, of at least one byte.
static_assert(std::all_of(kFieldTypes.begin(), kFieldTypes.end(),
                          [](const FieldType& t) { return member_size(t.code, 1) > 0; }));

}  // namespace

std::span<const FieldType> field_types() { return kFieldTypes; }

const FieldType* field_type_by_name(std::string_view name) {
  for (const FieldType& t : kFieldTypes) {
    if (t.schema_name == name) return &t;
  }
  return nullptr;
}

MemberPlace member_place(int struct_pos, char code, int db_len) {
  const FieldType* type = field_type_by_code(code);
  if (type == nullptr) return {struct_pos, 0};
  int position = struct_pos;
  if (type->even_aligned && position % 2 != 0) ++position;
  return {position, member_size(code, db_len)};
}

int member_places(const db_layout& d, std::span<MemberPlace> out) {
  int struct_pos = 0;
  const int count = std::clamp<int>(d.num_flds, 0, kMaxFields);
  for (int i = 0; i < count; ++i) {
    const MemberPlace place = member_place(struct_pos, d.fld_db_type[i], d.db_len[i]);
    if (static_cast<std::size_t>(i) < out.size()) out[i] = place;
    struct_pos = place.position + place.size;
  }
  return struct_pos;
}
