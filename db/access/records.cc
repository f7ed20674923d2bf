// The record operations: storing a record structure as a new record, keyed
// reads (or reads by record number), and walks in index order. Records
// marked deleted are never returned by a read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/convert/convert.h"
#include "port/output.h"
#include "util/decimal.h"
#include "util/text.h"

namespace {

// The comparison text: 79 characters and a zero byte.
constexpr int kCompareSize = 80;

int select_and_open(db_layout* d, MYDBINFO* di, int filenum, int indexnum) {
  di->selected_file = static_cast<std::int16_t>(filenum);
  di->selected_index = static_cast<std::int16_t>(indexnum);
  return dbopen(d, di);
}

// The field number of index `indexnum`'s key field: the (indexnum+1)-th
// field marked as an index key; -1 when there is none.
int key_field_of(const db_layout& db, int indexnum) {
  if (indexnum < 0) return -1;
  int seen = 0;
  const int count = std::clamp<int>(db.num_flds, 0, kMaxFields);
  for (int fld = 0; fld < count; ++fld) {
    if (static_cast<unsigned char>(db.index_flag[fld]) <= ' ') continue;
    if (seen++ == indexnum) return fld;
  }
  return -1;
}

bool plain_numeric(char code) { return code == '0' || code == '1'; }

// True when the key field's stored text, as the comparison sees it, equals
// `key_string`: plain numbers without their leading blanks and zeros, every
// other type as stored.
bool key_field_equals(const db_layout& db, int key_fld, const char* key_string) {
  char stored[kCompareSize] = "";
  const char* text = key_fld >= 0 ? f4str(db.fld_ref[key_fld]) : nullptr;
  if (text != nullptr) std::memcpy(stored, text, strnlen(text, kCompareSize - 1));
  char compared[kCompareSize];
  if (key_fld >= 0 && plain_numeric(db.fld_db_type[key_fld])) {
    leftshf2(compared, stored);
  } else {
    std::memcpy(compared, stored, sizeof compared);
  }
  return std::strcmp(compared, key_string) == 0;
}

// Positions on the record that `key_string` names. The seek's (or d4go's)
// result; failures are reported.
int position(db_layout* d, const MYDBINFO* di, const char* key_string, int filenum, int indexnum) {
  const db_layout& db = d[filenum];
  if (indexnum < 0) {
    const int result = d4go(util::parse_int32(key_string));
    if (result == 1) return kReadEnd;
    if (result != 0) dberror("DBGET error in d4go", result, d, di, filenum, indexnum);
    return result;
  }
  const int key_fld = key_field_of(db, indexnum);
  int result;
  if (key_fld >= 0 && plain_numeric(db.fld_db_type[key_fld])) {
    const double key = std::strtod(key_string, nullptr);
    result = d4seek(&key);
  } else {
    result = d4seek(key_string);
  }
  if (result < 0 || result > kReadEnd) {
    dberror("DBGET error in d4seek", result, d, di, filenum, indexnum);
  }
  return result;
}

// Passes records marked deleted, forwards. Sets `passed` when it skipped;
// the last skip's result, 0 when none was needed; failures are reported.
int pass_deleted(db_layout* d, const MYDBINFO* di, int filenum, int indexnum, bool& passed) {
  int skipped = 0;
  while (d4deleted() == 1) {
    passed = true;
    skipped = d4skip(1);
    if (skipped < 0 || skipped > kReadEnd) {
      dberror("DBGET error in d4skip", skipped, d, di, filenum, indexnum);
      return skipped;
    }
    if (skipped != 0) break;
  }
  return skipped;
}

// One step of a walk that is not a keyed start: the first or last record at
// a start, else the next one in the walk's direction, deleted records
// passed. Prints its failures.
int walk_step(bool start, bool forwards) {
  const long step = forwards ? 1 : -1;
  int result;
  if (start) {
    result = forwards ? d4top() : d4bottom();
    if (result < 0) {
      port::tell(forwards ? "\nDBGETNXT error in d4top\n" : "\nDBGETNXT error in d4bottom\n");
      return result;
    }
    // A failing skip here is returned as it is, without a message.
    while (result == 0 && d4deleted() == 1) result = d4skip(step);
    return result;
  }
  result = d4skip(step);
  while (result == 0 && d4deleted() == 1) result = d4skip(step);
  if (result < 0) {
    port::tell(forwards ? "\nDBGETNXT error in d4skip forward\n"
                         : "\nDBGETNXT error in d4skip backward\n");
  }
  return result;
}

}  // namespace

int dbput(db_layout* d, MYDBINFO* di, const void* db_struct, int filenum, int indexnum) {
  if (const int result = select_and_open(d, di, filenum, indexnum); result != 0) {
    port::tell("DBPUT - error in DBOPEN\n");
    return result;
  }
  if (str2db(db_struct, d, di->selected_file) != 0) {
    port::tell("DBPUT - error in str2db\n");
    return -1;
  }
  const int result = d4write(0);
  if (result == -2) {
    port::tell("Can't write - duplicate key\n");
    return -2;
  }
  if (result != 0) {
    // The blank before the line end is part of the message as it has always been.
    port::tell("DBPUT - error in d4write \n");
    return result;
  }
  return 0;
}

// A read by record number that meets a record marked deleted goes on in
// record order like a keyed read and returns the next undeleted record with
// result 2: it is another record than the one asked for.
int dbget(db_layout* d, MYDBINFO* di, void* db_struct, const char* key_string, int filenum,
          int indexnum) {
  if (const int result = select_and_open(d, di, filenum, indexnum); result != 0) return result;
  if (key_string == nullptr) key_string = "";
  int result = position(d, di, key_string, filenum, indexnum);
  if (result < kReadFound || result > kReadGreater) return result;
  bool passed = false;
  const int skipped = pass_deleted(d, di, filenum, indexnum, passed);
  if (skipped != 0) return skipped;
  if (passed) {
    const db_layout& db = d[filenum];
    const int key_fld = key_field_of(db, indexnum);
    if (indexnum < 0 || !key_field_equals(db, key_fld, key_string)) result = kReadGreater;
  }
  db2str(db_struct, d, filenum);
  return result;
}

int dbgetnxt(db_layout* d, MYDBINFO* di, void* db_struct, char* start_flag, char direction_flag,
             const char* key_string, int filenum, int indexnum) {
  if (const int result = select_and_open(d, di, filenum, indexnum); result != 0) {
    // The walk's messages begin with a line end of their own, as they always have.
    port::tell("\nDBGETNXT - error in DBOPEN\n");
    return result;
  }
  if (key_string == nullptr) key_string = "";
  const bool keyed = static_cast<signed char>(key_string[0]) > 0;
  const bool start = *start_flag == 'y';
  if (start) *start_flag = 'n';
  if (keyed && start) return dbget(d, di, db_struct, key_string, filenum, indexnum);
  int result = walk_step(start, direction_flag == 'f');
  if (keyed && result == kReadFound &&
      !key_field_equals(d[filenum], key_field_of(d[filenum], indexnum), key_string)) {
    result = kReadEnd;
  }
  if (result == kReadFound) db2str(db_struct, d, filenum);
  return result;
}
