// A data file made for the record conversion tests, with a layout whose
// field references point into it.
#include "tests/convert/work_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/access/engine.h"
#include "db/convert/convert.h"

namespace convert_testing {

namespace {

// The data file field for a type code: numbers N (numeric f one wider for
// its point), dBASE dates D, everything else C.
FIELD descriptor_of(const FieldSpec& field_spec) {
  FIELD field{};
  std::strncpy(field.name, field_spec.name, sizeof field.name - 1);
  field.decimals = field_spec.dec_pos;
  switch (field_spec.code) {
    case '0': field.type = 'N'; field.width = field_spec.db_len; break;
    case '1': field.type = 'N'; field.width = field_spec.db_len + 1; break;
    case '8': field.type = 'D'; field.width = 8; break;
    default: field.type = 'C'; field.width = field_spec.db_len; break;
  }
  return field;
}

}  // namespace

WorkFile::WorkFile(std::initializer_list<FieldSpec> fields, const char* name) {
  std::vector<FIELD> descriptors;
  db_layout& d = layout[0];
  std::strncpy(d.db_name, name, sizeof d.db_name - 1);
  for (const FieldSpec& field_spec : fields) {
    const int i = d.num_flds++;
    std::strncpy(d.fld_name[i], field_spec.name, sizeof d.fld_name[i] - 1);
    d.fld_db_type[i] = field_spec.code;
    d.db_len[i] = static_cast<std::int16_t>(field_spec.db_len);
    d.dec_pos[i] = static_cast<std::int8_t>(field_spec.dec_pos);
    d.index_flag[i] = ' ';
    descriptors.push_back(descriptor_of(field_spec));
    widths_[i] = descriptors.back().width;
  }
  d.db_ref = static_cast<std::int16_t>(
      d4create(name, static_cast<int>(descriptors.size()), descriptors.data(), 0));
  EXPECT_GE(d.db_ref, 0) << "d4create " << name;
  for (int i = 0; i < d.num_flds; ++i) {
    d.fld_ref[i] = f4ref(d.fld_name[i]);
    EXPECT_GE(d.fld_ref[i], 0) << "f4ref " << d.fld_name[i];
  }
}

WorkFile::~WorkFile() { d4close_all(); }

std::string WorkFile::stored(int fld) const {
  const char* text = f4str(layout[0].fld_ref[fld]);
  if (text == nullptr) return "<bad field reference>";
  return std::string(text, static_cast<std::size_t>(widths_[fld]));
}

int WorkFile::append(const void* record) {
  const int result = str2db(record, layout, 0);
  if (result == 0) {
    EXPECT_EQ(d4write(0), 0);
  }
  return result;
}

}  // namespace convert_testing
