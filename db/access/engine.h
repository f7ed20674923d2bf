// The xBase engine interface: the operations the DB layer calls to keep its
// data in dBASE III .DBF data files with .NDX index files. It is the contract
// between the two: xbase/ implements it (xbase/engine.cc), and db/layout,
// db/convert and db/access call it; beyond them only the driver, which closes
// every database at the end of a run (d4close_all), and the engine benchmark.
// Of db/access, this header is the one file that db/layout and db/convert
// include. Its CMake target, twofold_engine_api, holds this header alone, so
// that a caller depends on the contract and not on the engine's inner files.
//
// One database is current, with a record buffer (its first byte '*' when the
// record is marked deleted) and at most one selected index, which orders top,
// bottom, seek and skip. Open databases and indexes are named by small
// non-negative references, fields by 32-bit references that are valid for
// the current database.
//
// A failing operation prints one numbered engine message, waits for a key
// through the console layer and returns -1 (-2 for a duplicate key on a
// unique index). When memory runs out the engine ends the program with exit
// code 1. Names are given without extension: ".DBF" and ".NDX" are added.
#pragma once

#include <cstdint>

// The outcomes of a read or a move, shared by the engine and the DB layer's
// keyed reads and walks. 1 says, by operation: d4seek, the text is the
// leading part of the key found; d4go, there is no such record; d4skip, the
// move went back past the first record.
inline constexpr int kReadFound = 0;
inline constexpr int kReadPartial = 1;
inline constexpr int kReadGreater = 2;
inline constexpr int kReadEnd = 3;

// The descriptor of one data file field.
struct FIELD {
  char name[11];  // up to 10 characters and a zero byte
  char type;      // 'C', 'N' or 'D' ('L' in files of others)
  int width;
  int decimals;
  int offset;     // position in the record, filled in by the engine
};

// Creates `name`.DBF with `num` fields and no records; safety 0 replaces an
// existing file, any other value refuses it. The new file is open, current,
// with no index selected. Returns its reference.
int d4create(const char* name, int num, const FIELD* fields, int safety);

// Builds `name`.NDX over the current database, keyed on `expression` (the
// name of one field, case ignored), keeping equal keys when `unique` is 0.
// The new index is open and selected. Returns its reference.
int i4index(const char* name, const char* expression, int unique, int safety);

// Writes out and closes an index. 0.
int i4close(int index_ref);

// Opens `name`.DBF as the current database; when it is already open, returns
// its reference and changes nothing.
int d4use(const char* name);

// Opens `name`.NDX as an index of the current database and selects it.
int i4open(const char* name);

// The reference of the current database's field `name` (case ignored).
std::int32_t f4ref(const char* name);

// Makes a database current. Returns the one current before, negative if none.
int d4select(int db_ref);

// Selects an index of the current database; negative selects record order.
// Returns the previously selected one (negative if none).
int i4select(int index_ref);

// Record number 0: appends the record buffer as a new record and adds its key
// to every open index of the database. 0; -2 when a unique index already holds
// the key (nothing is stored).
int d4write(long record_number);

// Reads record `record_number` (from 1) into the buffer: 0; 1 if absent
// (buffer blank).
int d4go(long record_number);

// Positions on the first key of the selected index not below the given one:
// 0 equal; 1 the text equals the key's leading part; 2 a greater key; 3 none
// (buffer blank). A text longer than the key is cut to the key length. The
// double form serves numeric and date keys.
int d4seek(const char* key);
int d4seek(const double* key);

// First or last record in index order (record order with no index): 0; 3 if
// there is none.
int d4top();
int d4bottom();

// Moves `count` records in index or record order: 0; 3 past the last (buffer
// blank); 1 back past the first (stays on it).
int d4skip(long count);

// 1 if the current record is marked deleted, else 0.
int d4deleted();

// Marks the current record deleted, in the buffer and in the file. 0.
int d4delete();

// Number of records in the current database, deleted ones included.
long d4reccount();

// Record number of the current record (0 when there is none).
long d4recno();

// The current record's field as stored, its full width and a zero byte, in a
// buffer that the next call reuses; null for a bad reference.
const char* f4str(std::int32_t field_ref);

// Stores a value into the record buffer. Text: blank-filled, up to its first
// zero byte, cut at the width; into a date field only a valid CCYYMMDD (else
// -2, the field left blank). Number: written with the field's width and
// decimals, rounded; -3 when it does not fit. 0 on success.
int f4replace(std::int32_t field_ref, const char* text);
int f4replace(std::int32_t field_ref, const double* value);

// Stores exactly `length` bytes (zero bytes included) into a field,
// blank-filled after them and cut at the width. For packed data that can hold
// zero bytes. 0 on success.
int f4replace_bytes(std::int32_t field_ref, const char* bytes, int length);

// Closes the current database and its indexes; another one (or none) becomes
// current. 0.
int d4close();

// Closes every database and index. 0.
int d4close_all();
