// Any bytes as a schema file: the loader either fills the tables with a
// layout every later step can trust, or refuses with one of its results;
// a loaded layout is then created as work files, as a run does.
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kTarget = "schema loader";
constexpr const char* kSchemaName = "fuzz.d";

bool ends_within(const char* text, std::size_t size) { return strnlen(text, size) < size; }

void expect_sound_database(const db_layout& db) {
  using fuzz_support::expect;
  expect(ends_within(db.db_name, sizeof db.db_name) && db.db_name[0] >= 'A', kTarget,
         "a database name is a text that starts at 'A' or above");
  expect(std::strchr(db.db_name, '/') == nullptr, kTarget,
         "a database name names a file of the current folder, not a path");
  expect(db.num_flds >= 0 && db.num_flds <= kMaxFields, kTarget, "field count within the table");
  expect(db.num_indexes >= 0 && db.num_indexes <= kMaxIndexes, kTarget, "index count within the table");
  int key_fields = 0;
  for (int j = 0; j < db.num_flds; ++j) {
    expect(ends_within(db.fld_name[j], kFieldNameSize), kTarget, "a field name is a text");
    expect((db.fld_name[j][0] >= 'A' && db.fld_name[j][0] <= 'Z') ||
               (db.fld_name[j][0] >= 'a' && db.fld_name[j][0] <= 'z'),
           kTarget, "a field name starts with a letter");
    expect(field_type_by_code(db.fld_db_type[j]) != nullptr, kTarget, "a field has a known type");
    expect(db.db_len[j] >= 1 && db.db_len[j] <= 999, kTarget, "a field length is 1 to 999");
    expect(db.dec_pos[j] >= 0 && db.dec_pos[j] <= 9, kTarget, "decimals are one digit");
    if (db.index_flag[j] != ' ') ++key_fields;
  }
  expect(key_fields == db.num_indexes, kTarget, "one index per index key field");
  for (int n = 0; n < db.num_indexes; ++n) {
    expect(ends_within(db.index_name[n], kIndexNameSize), kTarget, "an index name is a text");
  }
}

// The flag names of the bit-flags fields loaded (one BITFLDS entry each):
// texts that begin with '0' or above and below code 128.
void expect_sound_flag_names(const std::vector<db_layout>& d, int num_files,
                             const std::vector<BITFLDS>& bitflds) {
  std::size_t entries = 0;
  for (int i = 0; i < num_files; ++i) {
    for (int j = 0; j < d[i].num_flds; ++j) entries += d[i].fld_db_type[j] == 'A' ? 1 : 0;
  }
  fuzz_support::expect(entries <= bitflds.size(), kTarget, "one BITFLDS entry per bit-flags field");
  for (std::size_t e = 0; e < entries && e < bitflds.size(); ++e) {
    for (const char* name : bitflds[e].bitfld_name) {
      const auto first = static_cast<unsigned char>(name[0]);
      fuzz_support::expect(ends_within(name, kFlagNameSize) && first >= '0' && first < 128,
                           kTarget, "a flag name is a text that starts at '0' and below code 128");
    }
  }
}

void remove_created_files(const std::vector<db_layout>& d, int num_files) {
  for (int i = 0; i < num_files; ++i) {
    fuzz_support::remove_file(std::string(d[i].db_name) + ".DBF");
    for (int n = 0; n < d[i].num_indexes; ++n) {
      fuzz_support::remove_file(std::string(d[i].index_name[n]) + ".NDX");
    }
  }
}

}  // namespace

int fuzz_schema_loader(const std::uint8_t* data, std::size_t size) {
  const fuzz_support::InWorkFolder in_work_folder;
  using fuzz_support::expect;
  fuzz_support::write_file(kSchemaName, {data, size});
  // The caller's tables, exactly the driver's size, on the heap so that the
  // address sanitizer sees any write past them.
  std::vector<db_layout> d(2);
  std::vector<BITFLDS> bitflds(30);
  MYDBINFO di{};
  const char display_flag = size % 2 == 0 ? 'n' : 'y';
  const int result = dblaylod(kSchemaName, d, &di, bitflds, display_flag);
  expect(result >= -5 && result <= 0, kTarget, "the result is 0 or -1 to -5");
  if (result == 0) {
    expect(di.num_files >= 0 && di.num_files <= 2, kTarget, "database count within the table");
    expect(di.max_files_openable >= 1, kTarget, "at least one file may be open");
    expect(di.selected_file == -1 && di.selected_index == -1 && di.num_open_files == 0, kTarget,
           "the pool starts with nothing selected or open");
    for (int i = 0; i < di.num_files; ++i) expect_sound_database(d[i]);
    expect_sound_flag_names(d, di.num_files, bitflds);
    dbcrtall(d.data(), di.num_files, 0);
    d4close_all();
    remove_created_files(d, di.num_files);
  }
  fuzz_support::remove_file(kSchemaName);
  return 0;
}

TWOFOLD_FUZZ_TARGET(fuzz_schema_loader)
