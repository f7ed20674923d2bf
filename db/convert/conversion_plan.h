// The conversion plan of a database: what str2db and db2str need of each of
// its fields (where the member lies, how it converts, how wide it is stored,
// its engine reference), worked out from the layout entry once, when the pool
// opens the database, rather than on every record. Inside db/convert only;
// the pool reaches it through plan_conversions and forget_conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "db/layout/db_layout.h"

namespace convert {

// One field of one of the eleven types. Fields of any other code have no
// member and are passed over by both conversions, so the plan leaves them out.
struct PlannedField {
  std::int32_t fld_ref;   // engine reference, as the pool took it
  std::int32_t position;  // first byte of the member in the structure
  std::int16_t fld_num;   // the field's number in the layout, for messages
  std::int16_t db_len;
  std::int16_t width;     // stored width in the data file
  std::int8_t dec_pos;
  std::uint8_t type;      // type index: kFieldTypes and the conversions' tables
  bool stores;            // its text fits str2db's work buffers
  bool loads;             // its stored bytes fit db2str's
};

struct ConversionPlan {
  const db_layout* layout = nullptr;  // the entry it was worked out from,
  std::int16_t db_ref = -1;           // that entry's data file reference then
  std::int16_t num_flds = 0;          // and its field count
  int count = 0;                      // planned fields
  std::array<PlannedField, kMaxFields> fields;  // the first `count` are set

  std::span<const PlannedField> planned() const {
    return {fields.data(), static_cast<std::size_t>(count)};
  }
};

// The plan kept for `db` since the pool last opened it, while the entry says
// that opening holds (open, with the same data file reference and field
// count); null otherwise.
const ConversionPlan* kept_plan(const db_layout& db);

// The plan of `db` worked out from the entry as it is now.
ConversionPlan make_plan(const db_layout& db);

// Whether the text of a field of type index `type` and length `db_len` fits
// the work buffers of str2db, and its stored bytes those of db2str (each
// defined beside its buffers).
bool fits_store_buffers(int type, int db_len);
bool fits_load_buffers(int type, int db_len);

}  // namespace convert
