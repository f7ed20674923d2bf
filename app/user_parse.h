// One user's fields from the bytes of the user file: the reading that
// userdata and the load phase's block reader share.
#pragma once

#include <cstdint>

#include "app/records.h"
#include "app/user_file_bytes.h"

// Reads the user whose record starts at `record_position` into `users`, as
// userdata does (its result too), from bytes that hold the record, or as
// much of it as the file has.
int parse_user(UserFileBytes& bytes, std::uint64_t record_position, USERS* users,
               const char* area_code);
