// The layout check: every field name of a database begins with a proper
// character and occurs once in it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/layout/schema.h"
#include "port/output.h"

namespace {

constexpr int kNameChars = kFieldNameSize - 1;

// Names begin at 'A' or above; codes from 128 up, and the empty name, fail.
bool proper_first_character(const char* name) {
  const auto first = static_cast<unsigned char>(name[0]);
  return first >= 'A' && first < 128;
}

// The field before `j` that bears its name, nearest first; -1 if none.
int earlier_same_name(const db_layout& db, int j) {
  for (int k = j - 1; k >= 0; --k) {
    if (std::strncmp(db.fld_name[k], db.fld_name[j], kFieldNameSize) == 0) return k;
  }
  return -1;
}

}  // namespace

int dblayver(const db_layout* d, int num_files) {
  for (int i = 0; i < num_files; ++i) {
    const db_layout& db = d[i];
    const int num_flds = std::clamp<int>(db.num_flds, 0, kMaxFields);
    for (int j = 0; j < num_flds; ++j) {
      const char* name = db.fld_name[j];
      if (!proper_first_character(name)) {
        port::tell("Field %.*s has invalid first character\n", kNameChars, name);
        return 2;
      }
      if (const int k = earlier_same_name(db, j); k >= 0) {
        port::tell("Error in file %.*s, fldname %.*s duplicated in element %d and %d\n",
                    kDbNameSize - 1, db.db_name, kNameChars, name, j, k);
        return 1;
      }
    }
  }
  return 0;
}
