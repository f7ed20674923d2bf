// The shared pieces of the access tests: layouts from tables of fields,
// their files made through the engine, and the fixture's fresh folder.
#include "tests/access/access_fixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"

namespace access_testing {

// Turns a table of fields into a layout in memory, and that layout into real data and index files
// made through the engine. describe() has to run first, because create_files() reads names, types
// and index marks from the layout. Both walk the fields in the same order, so the first marked
// field gets the first index name, as THEKEY of KEYS gets KEYS1. The fixture sets the global log
// name before each test and clears it afterwards.
void describe(db_layout& db, const char* name, std::initializer_list<FieldSpec> fields) {
  db = {};
  db.file_open_flag = 'n';
  db.cant_close_flag = 'n';
  db.db_ref = -1;
  std::snprintf(db.db_name, sizeof db.db_name, "%s", name);
  for (const FieldSpec& field : fields) {
    const int fld = db.num_flds++;
    std::snprintf(db.fld_name[fld], sizeof db.fld_name[fld], "%s", field.name);
    db.fld_db_type[fld] = field.code;
    db.db_len[fld] = static_cast<std::int16_t>(field.db_len);
    db.dec_pos[fld] = static_cast<std::int8_t>(field.dec_pos);
    db.index_flag[fld] = field.index_flag;
    if (field.index_flag > ' ') {
      const int index = db.num_indexes++;
      std::snprintf(db.index_name[index], sizeof db.index_name[index], "%.7s%c", name,
                    static_cast<char>('1' + index));
    }
  }
}

MYDBINFO pool_info(int num_files, int max_files_openable) {
  // Everything else starts at zero; the selections need -1, since 0 would name the first database
  // or index.
  MYDBINFO di{};
  di.num_files = static_cast<std::int16_t>(num_files);
  di.selected_file = -1;
  di.selected_index = -1;
  di.max_files_openable = static_cast<std::int16_t>(max_files_openable);
  return di;
}

void create_files(const db_layout& db, bool unique, bool leave_open) {
  std::vector<FIELD> fields(static_cast<std::size_t>(db.num_flds));
  for (int fld = 0; fld < db.num_flds; ++fld) {
    FIELD& field = fields[static_cast<std::size_t>(fld)];
    std::snprintf(field.name, sizeof field.name, "%s", db.fld_name[fld]);
    field.type = field_type_by_code(db.fld_db_type[fld])->dbf_type;
    field.width = stored_width(db.fld_db_type[fld], db.db_len[fld]);
    field.decimals = db.dec_pos[fld];
  }
  // A failed ASSERT leaves this helper but not the calling test, which goes on without the files.
  ASSERT_GE(d4create(db.db_name, db.num_flds, fields.data(), 0), 0);
  int index = 0;
  for (int fld = 0; fld < db.num_flds; ++fld) {
    if (db.index_flag[fld] <= ' ') continue;
    const int index_ref = i4index(db.index_name[index++], db.fld_name[fld], unique ? 1 : 0, 0);
    ASSERT_GE(index_ref, 0);
    if (!leave_open) {
      ASSERT_EQ(i4close(index_ref), 0);
    }
  }
  if (!leave_open) {
    ASSERT_EQ(d4close(), 0);
  }
}

AccessTest::AccessTest() { make_log_unopenable(); }

AccessTest::~AccessTest() {
  // Runs before the members are destroyed, so the files are closed while the folder object still
  // exists.
  d4close_all();
  logfile_name[0] = '\0';
}

void AccessTest::make_log_unopenable() {
  // An existing folder is no error here, so a test may call this again.
  std::filesystem::create_directory("nolog");
  std::snprintf(logfile_name, sizeof logfile_name, "%s", "nolog");
}

}  // namespace access_testing
