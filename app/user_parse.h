// One user's fields from the bytes of the user file: the reading that
// userdata and the load phase's block reader share.
#pragma once

#include <cstdint>

#include "app/records.h"
#include "app/user_file_bytes.h"
#include "app/user_file_layout.h"

// Reads the user whose record starts at `record_position` into `users`, as
// userdata does (its result too), from bytes that hold the record, or as
// much of it as the file has.
int parse_user(UserFileBytes& bytes, std::uint64_t record_position, USERS* users,
               const char* area_code);

// Reads only as much of the user at `record_position` as the load phase
// needs: whether there is a user, the deleted flag and, for a live user, the
// item's `field` and (`with_userid`) the user id. The result and the fields
// it fills are exactly what parse_user gives; the other fields are left as
// they were.
int parse_load_fields(UserFileBytes& bytes, std::uint64_t record_position, ItemField field,
                      bool with_userid, USERS* users, const char* area_code);
