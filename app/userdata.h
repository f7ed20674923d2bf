// The user log reader: one user of USERLOG.BBS into a USERS record.
#pragma once

#include <cstdio>

#include "app/records.h"
#include "app/user_file_layout.h"

// Size of one USERLOG.BBS record.
inline constexpr long kUserRecordSize = user_file::kRecordSize;

// Reads record users->rec_num of `userlog_file` into `users`, normalising the
// phone number with `area_code` (at most 3 characters, may be empty).
// 0 when a user was read; -1 when there is none at that record number (end of
// file, the end flag, a failed seek, a negative number).
int userdata(USERS* users, std::FILE* userlog_file, const char* area_code);

// The reader's message when the file could not be read at a record: the
// failed seek and its result.
void tell_failed_seek(int seek_result);

// Right-justifies `string1` in place in `dest_len` characters with leading
// zeros. 0 numeric; 1 not numeric; 2 dest_len above 29 (message, unchanged).
int rghtshf3(char* string1, int dest_len);
