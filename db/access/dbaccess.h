// Database access: the open-file pool, storing, keyed reads and ordered walks,
// and the database error report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "db/layout/db_layout.h"

// The error report's program-wide state: the log stream (none open at start)
// and the log file's name (empty: "dberror.log").
extern std::FILE* logfile;
extern char logfile_name[14];

// Makes database di->selected_file current in the engine with index
// di->selected_index selected (-1: record order), opening it first and
// closing the least recently used closable database to make room when the
// schema's limit of open files would be passed.
// 0 ok; -10 open-file count out of bounds; -1 engine failure; 1 a field of the
// layout is not in the data file; other: a failed dbclose.
int dbopen(db_layout* d, MYDBINFO* di);

// Closes database `db_num` and its indexes if open. 0, or the engine's result.
int dbclose(db_layout* d, MYDBINFO* di, int db_num);

// Stores `db_struct` as a new record of database `filenum`.
// 0 stored; -2 duplicate key on a unique index; -1 str2db failed; other:
// dbopen's or d4write's failure.
int dbput(db_layout* d, MYDBINFO* di, const void* db_struct, int filenum, int indexnum);

// Reads the record that `key_string` names in index `indexnum` (-1: the record
// number in decimal) into `db_struct`. 0 equal; 1 leading part; 2 next greater
// key; 3 none.
int dbget(db_layout* d, MYDBINFO* di, void* db_struct, const char* key_string, int filenum,
          int indexnum);

// One step of a walk in index order: `*start_flag` 'y' starts it, direction
// 'f' forwards, anything else backwards; a non-empty `key_string` walks only
// the records with that key. 0 a record; 1 back past the first; 3 the end.
int dbgetnxt(db_layout* d, MYDBINFO* di, void* db_struct, char* start_flag,
             char direction_flag, const char* key_string, int filenum, int indexnum);

// Reports a database failure on the screen and in the log, closes every
// database and ends the program with exit code 10. Returns only when the log
// cannot be opened.
void dberror(const char* err_msg, std::int32_t err_code, const db_layout* d, const MYDBINFO* di,
             int db_num, int index_num);
