// Finding the files a run reads: the user file and the schema file.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens the user file of the current directory for binary reading:
// "userlog.bbs" in any mix of upper and lower case, as DOS names were.
// An exact "userlog.bbs" wins, then "USERLOG.BBS", then the first other
// spelling in name order. Only regular files count. Null when none opens;
// then `reason`, when given, gets the error number of the first spelling
// that failed (ENOENT when there is none, EISDIR for a folder).
std::FILE* open_user_file(int* reason = nullptr);

// Where the schema file `name` ("keys.d" or "keyl.d") is read from: the
// current directory first, then share/twofold beside the program's own
// folder (../share/twofold from its bin/), then the installed share/twofold.
// Writes the path into `path` (capacity `size`); when none exists, the bare
// name, so that the loader's message names it.
void find_schema_file(const char* name, char* path, std::size_t size);
