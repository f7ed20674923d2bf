// Schema files, the layout check and the creation of the work files.
#pragma once

#include <span>

#include "db/layout/db_layout.h"

// Loads the schema file `db_def_filename` into the caller's tables: `d` from
// entry 0 on, one per database, `bitflds` one per bit-flags field, and `di`.
// Display flag 'y' lists what is loaded. Ends with the layout check.
// 0 on success; -1 to -5 by the kind of failure, each with its message.
// A schema with more databases, fields, index fields or bit-flags fields than
// the tables hold, or a field before the first database, is refused.
int dblaylod(const char* db_def_filename, std::span<db_layout> d, MYDBINFO* di,
             std::span<BITFLDS> bitflds, char display_flag);

// Checks the field names of databases 0 to num_files - 1: 0 fine; 2 a name
// with an invalid first character; 1 a name twice in one database.
int dblayver(const db_layout* d, int num_files);

// Creates every database 0 to num_files - 1 afresh through the engine: the
// data file, then one index per index key field. safety_flag 0 replaces
// existing files. Prints a line for each file; failures are the engine's.
void dbcrtall(const db_layout* d, int num_files, int safety_flag);
