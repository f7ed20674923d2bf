// The open-file pool: opens databases in the engine on demand, keeps the
// number of open engine files (one per data file, one per index file) within
// the schema's limit by closing the least recently used closable database,
// and makes the database and index of the current operation current.
//
// All state lives in the caller's db_layout array and MYDBINFO record:
// num_open_files equals the open databases plus the sum of their indexes.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/convert/convert.h"
#include "port/console.h"
#include "port/output.h"

namespace {

// Counters from here up are never chosen for closing: a database selected
// this often is taken as one in steady use.
constexpr std::uint16_t kClosableCounterLimit = 0x7FFF;

// Above these counts of open files the counters are taken as damaged.
constexpr int kCheckedOpenFiles = 10;
constexpr int kMostOpenFiles = 12;
constexpr int kMostIndexes = 7;

int index_count(const db_layout& db) { return std::clamp<int>(db.num_indexes, 0, kMaxIndexes); }
int field_count(const db_layout& db) { return std::clamp<int>(db.num_flds, 0, kMaxFields); }

// The pool's invariant, which every successful dbopen and dbclose keeps:
// one open engine file for each open database and one for each of its
// indexes. Checked in debug builds.
[[maybe_unused]] bool open_files_counted(const db_layout* d, const MYDBINFO* di) {
  int files = 0;
  for (int db_num = 0; db_num < di->num_files; ++db_num) {
    if (d[db_num].file_open_flag == 'y') files += 1 + index_count(d[db_num]);
  }
  return files == di->num_open_files;
}

// A database number or index number that the layout does not have would
// index past the tables; it is refused before anything is touched.
bool selection_valid(const db_layout* d, const MYDBINFO* di) {
  const int db_num = di->selected_file;
  if (db_num < 0 || db_num >= di->num_files) {
    port::tell("DBOPEN error - no database %d, num_files = %d\n", db_num, di->num_files);
    return false;
  }
  const int index_num = di->selected_index;
  if (index_num < -1 || index_num >= index_count(d[db_num])) {
    port::tell("DBOPEN error - no index %d for dataset %d\n", index_num, db_num);
    return false;
  }
  return true;
}

// The counter check, made only once many files are open. False when the
// open-file count is out of bounds (reported); too many indexes are reported
// only. The message texts are kept as operators' scripts match them, the C
// expression in "d[db_num].num_indexes > 7:" included.
bool counters_in_bounds(const db_layout* d, MYDBINFO* di) {
  const int db_num = di->selected_file;
  if (di->num_open_files < kCheckedOpenFiles) return true;
  if (di->num_open_files > di->max_files_openable || di->num_open_files > kMostOpenFiles) {
    port::tell("DBOPEN error - num open files = %d max_openable = %d\n", di->num_open_files,
                di->max_files_openable);
    dberror("DBOPEN error - num open files = ", di->num_open_files, d, di, db_num,
            di->selected_index);
    port::tell("Hit any key to continue\n");
    port::wait_key();
    return false;
  }
  const db_layout& db = d[db_num];
  if (db.num_indexes > kMostIndexes) {
    port::tell("DBOPEN error - num indexes for dataset %d = %d\n", db_num, db.num_indexes);
    dberror("DBOPEN error - d[db_num].num_indexes > 7:", db.num_indexes, d, di, db_num,
            di->selected_index);
  }
  return true;
}

// The open, unpinned database with the smallest counter below the limit; the
// lowest number wins on equal counters.
std::optional<int> least_recently_used(const db_layout* d, const MYDBINFO* di) {
  std::optional<int> chosen;
  for (int db_num = 0; db_num < di->num_files; ++db_num) {
    const db_layout& db = d[db_num];
    if (db.file_open_flag != 'y' || db.cant_close_flag == 'y') continue;
    if (db.access_ctr >= kClosableCounterLimit) continue;
    if (!chosen || db.access_ctr < d[*chosen].access_ctr) chosen = db_num;
  }
  return chosen;
}

// Closes databases until the new one fits, or nothing can be closed (then it
// is opened beyond the limit). 0, or the failing dbclose's result.
int make_room(db_layout* d, MYDBINFO* di, const db_layout& db) {
  while (di->num_open_files + index_count(db) + 1 > di->max_files_openable) {
    const std::optional<int> victim = least_recently_used(d, di);
    if (!victim) return 0;
    if (const int result = dbclose(d, di, *victim); result != 0) return result;
  }
  return 0;
}

// Opens the data file and its index files and takes its field references.
// The database is made current right after d4use, because d4use of a file
// the engine already holds changes nothing, and another database may be
// current: indexes and fields must come from this one. The trailing blanks
// of "DBOPEN err in d4select " and "DBOPEN ERROR IN F4REF " are deliberate:
// the log has always shown the texts so, and operators' scripts match them.
int open_files(db_layout* d, MYDBINFO* di) {
  const int db_num = di->selected_file;
  db_layout& db = d[db_num];
  forget_conversions(d, db_num);
  const int db_ref = d4use(db.db_name);
  if (db_ref < 0) {
    dberror("DBOPEN - Error opening database file", db_ref, d, di, db_num, -1);
    return -1;
  }
  db.db_ref = static_cast<std::int16_t>(db_ref);
  ++di->num_open_files;
  db.file_open_flag = 'y';
  if (const int before = d4select(db.db_ref); before < 0) {
    dberror("DBOPEN err in d4select ", before, d, di, db_num, di->selected_index);
    return -1;
  }
  for (int i = 0; i < index_count(db); ++i) {
    const int index_ref = i4open(db.index_name[i]);
    if (index_ref < 0) {
      dberror("DBOPEN - Error opening index file", index_ref, d, di, db_num, i);
      return -1;
    }
    db.index_ref[i] = static_cast<std::int16_t>(index_ref);
    ++di->num_open_files;
  }
  for (int i = 0; i < field_count(db); ++i) {
    db.fld_ref[i] = f4ref(db.fld_name[i]);
    if (db.fld_ref[i] < 0) {
      dberror("DBOPEN ERROR IN F4REF ", db.fld_ref[i], d, di, db_num, di->selected_index);
      return 1;
    }
  }
  // The records of this opening are converted by one plan, not worked out
  // afresh on every call.
  plan_conversions(d, db_num);
  return 0;
}

// Makes the database current with its index selected and renews its
// counter.
int select_database(db_layout* d, MYDBINFO* di) {
  const int db_num = di->selected_file;
  db_layout& db = d[db_num];
  if (const int before = d4select(db.db_ref); before < 0) {
    dberror("DBOPEN err in d4select ", before, d, di, db_num, di->selected_index);
    return -1;
  }
  i4select(di->selected_index >= 0 ? db.index_ref[di->selected_index] : -1);
  ++di->access_ctr;
  db.access_ctr = di->access_ctr;
  return 0;
}

}  // namespace

int dbopen(db_layout* d, MYDBINFO* di) {
  if (!selection_valid(d, di)) return -1;
  if (!counters_in_bounds(d, di)) return -10;
  db_layout& db = d[di->selected_file];
  if (db.file_open_flag != 'y') {
    if (const int result = make_room(d, di, db); result != 0) return result;
    if (const int result = open_files(d, di); result != 0) return result;
  }
  const int result = select_database(d, di);
  assert(result != 0 || open_files_counted(d, di));
  return result;
}

int dbclose(db_layout* d, MYDBINFO* di, int db_num) {
  if (db_num < 0 || db_num >= di->num_files) return 0;
  db_layout& db = d[db_num];
  if (db.file_open_flag != 'y') {
    assert(open_files_counted(d, di));
    return 0;
  }
  for (int i = 0; i < index_count(db); ++i) {
    if (const int result = i4close(db.index_ref[i]); result != 0) {
      dberror("DBCLOSE - Error closing index file", result, d, di, db_num, i);
      return result;
    }
    --di->num_open_files;
  }
  if (const int before = d4select(db.db_ref); before < 0) {
    dberror("DBCLOSE - Error selecting database file for close", before, d, di, db_num, -1);
    return before;
  }
  if (const int result = d4close(); result != 0) {
    dberror("DBCLOSE - error closing database file", result, d, di, db_num, -1);
    return result;
  }
  --di->num_open_files;
  db.file_open_flag = 'n';
  forget_conversions(d, db_num);
  assert(open_files_counted(d, di));
  return 0;
}
