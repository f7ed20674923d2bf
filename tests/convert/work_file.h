// A real data file for the record conversion tests: made from a table of
// fields the way file creation makes it, open and current, with a layout
// whose field references point into it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "db/layout/db_layout.h"

namespace convert_testing {

struct FieldSpec {
  const char* name;
  char code;
  int db_len;
  int dec_pos;
};

// Creates `name`.DBF in the current folder (replacing it); closes every
// database when it goes.
class WorkFile {
 public:
  WorkFile(std::initializer_list<FieldSpec> fields, const char* name = "CONV");
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // The field's bytes in the record buffer, all of its stored width.
  std::string stored(int fld) const;

  // str2db of `record`, and on success the buffer appended as a new record.
  int append(const void* record);

  db_layout layout[1] = {};

 private:
  int widths_[kMaxFields] = {};
};

// The bytes of a value, as a member of a record structure holds them.
template <typename T>
std::string bytes_of(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace convert_testing
