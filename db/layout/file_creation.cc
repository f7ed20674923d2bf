// File creation: every database of a layout table made afresh through the
// engine, its data file first and then one index per index key field, keyed
// on the plain name of that field.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "port/output.h"

namespace {

using FieldDescriptors = std::array<FIELD, kMaxFields>;
using KeyFields = std::array<std::array<char, kFieldNameSize>, kMaxIndexes>;

void copy_name(char* dest, const char* name) {
  std::strncpy(dest, name, kFieldNameSize - 1);
  dest[kFieldNameSize - 1] = '\0';
}

// The engine's descriptor of field j. Numbers with decimals are one wider
// for the point; codes the table does not know are stored as text.
FIELD descriptor(const db_layout& db, int j) {
  FIELD field{};
  copy_name(field.name, db.fld_name[j]);
  const FieldType* type = field_type_by_code(db.fld_db_type[j]);
  field.type = type != nullptr ? type->dbf_type : 'C';
  field.width = type != nullptr ? stored_width(type->code, db.db_len[j]) : db.db_len[j];
  field.decimals = db.dec_pos[j];
  field.offset = 0;
  return field;
}

// Fills the descriptors and the key-field list (index n is keyed on the
// (n+1)-th index key field). Returns the number of fields.
int describe(const db_layout& db, FieldDescriptors& fields, KeyFields& keys) {
  const int num_flds = std::clamp<int>(db.num_flds, 0, kMaxFields);
  int num_keys = 0;
  for (auto& key : keys) key[0] = '\0';
  for (int j = 0; j < num_flds; ++j) {
    fields[j] = descriptor(db, j);
    const bool key_field = static_cast<unsigned char>(db.index_flag[j]) > ' ';
    if (key_field && num_keys < kMaxIndexes) copy_name(keys[num_keys++].data(), db.fld_name[j]);
  }
  return num_flds;
}

void create_database(const db_layout& db, FieldDescriptors& fields, int safety_flag) {
  KeyFields keys;
  const int num_flds = describe(db, fields, keys);
  port::note("Creating file %s\n", db.db_name);
  if (d4create(db.db_name, num_flds, fields.data(), safety_flag) < 0) return;
  const int num_indexes = std::clamp<int>(db.num_indexes, 0, kMaxIndexes);
  for (int n = 0; n < num_indexes; ++n) {
    port::note("Creating index %s\n", db.index_name[n]);
    const int index_ref = i4index(db.index_name[n], keys[n].data(), 0, safety_flag);
    if (index_ref >= 0) i4close(index_ref);
  }
}

}  // namespace

void dbcrtall(const db_layout* d, int num_files, int safety_flag) {
  FieldDescriptors fields{};
  for (int i = 0; i < num_files; ++i) create_database(d[i], fields, safety_flag);
}
