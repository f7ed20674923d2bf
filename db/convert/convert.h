// Record conversion between a program's record structure and the fields of
// the engine's current record buffer, both ways. The structure's layout is
// the record structure rule of the layout tables.
#pragma once

#include "db/layout/db_layout.h"

// Stores every member of `db_struct` into the current record buffer of
// database `db_num`, converting each to its field's stored form.
// 0 when every field was stored; -1 when storing a field failed.
int str2db(const void* db_struct, const db_layout* d, int db_num);

// Fills `db_struct` from the fields of the engine's current record of
// database `db_num`. Reports its failures with messages only.
void db2str(void* db_struct, const db_layout* d, int db_num);

// Works out how the records of database `db_num` convert (where each member
// lies, each field's conversion, stored width and engine reference) and keeps
// it for str2db and db2str, which otherwise work it out on every call. The
// pool calls it when it has opened the database and taken its field
// references; the plan holds while the entry says the database is open with
// the same data file reference and field count. REQUIRES: while the database
// is open, its entry stays where it is and the members the loader wrote do
// not change.
void plan_conversions(const db_layout* d, int db_num);

// Forgets the plan of database `db_num`, when the pool closes or reopens it.
void forget_conversions(const db_layout* d, int db_num);

// Prepares the stored text of field `fld_num` in `fld_work` before decoding:
// control characters of the plain text fields become blanks, and the text is
// cut at the field's stored width.
void fixdbfld(char* fld_work, const db_layout* d, int db_num, int fld_num);
