// The schema loader: reads a schema file into the layout tables.
//
// A schema file has a preamble (skipped), a line holding "BEGIN SCHEMA" (its
// first number is the open-file limit) and a body of database lines, field
// lines and, after every bit-flags field, its eight flag lines. Positions in
// a line count from 0; a position past the end of a line reads as a blank.
//
//    1. KEYS                        database line: name at 4 to 11
//   *thekey     ...  char    ...    field line: marker 0, name 1 to 10,
//                                   type 25 to 36, length 39 to 41,
//                                   decimals 45
//     flagname      B(1)            flag line: name 2 to 11, "B(1)" at 18
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "db/layout/schema.h"
#include "port/output.h"
#include "util/ascii.h"
#include "util/text.h"

namespace {

using util::is_digit;

constexpr int kLineSize = 90;              // 89 characters and a zero byte
constexpr int kDefaultFilesOpenable = 12;
constexpr int kFilesOpenableColumns = 80;  // where the open-file limit is looked for
constexpr int kFilesOpenableDigits = 6;

using Line = char[kLineSize];

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using SchemaFile = std::unique_ptr<std::FILE, FileCloser>;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// True when a name's first character `c` comes before `limit` (an ASCII
// character): as in the layout check, codes from 128 up count as below, so
// they never begin a name. (Body lines cannot hold them at all; flag lines,
// which are not checked for characters, can.)
bool below(char c, char limit) {
  const auto code = static_cast<unsigned char>(c);
  return code < static_cast<unsigned char>(limit) || code >= 128;
}

// The character at `pos`; a blank past the end of the line.
char at(const char* line, int pos) {
  return static_cast<int>(std::strlen(line)) > pos ? line[pos] : ' ';
}

// Copies positions `first` to `last` of `line` into `out` (which holds
// last - first + 2 bytes), trailing blanks removed when `trim` is set.
void column(char* out, const char* line, int first, int last, bool trim) {
  substr(out, line, first, last);
  if (trim) elimtrsp(out);
}

// Appends the decimal `number` to the text in `dest` of `size` bytes, cut
// to what fits.
void append_number(char* dest, int size, int number) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  const auto used = static_cast<int>(std::strlen(dest));
  const int room = size - 1 - used;
  const int count = std::min(room, static_cast<int>(result.ptr - digits));
  if (count <= 0) return;
  std::memcpy(dest + used, digits, static_cast<std::size_t>(count));
  dest[used + count] = '\0';
}

// Reads the next line. False at the end of the file: text after the last
// line break is no line. A carriage return and line feed end one line.
bool read_line(std::FILE* file, Line& line) {
  freadst2(file, line);
  if (std::feof(file) || std::ferror(file)) return false;
  // Step back onto the character that ended the line (a file that cannot
  // seek keeps its lines as freadst2 ends them).
  if (std::fseek(file, -1, SEEK_CUR) == 0 && std::fgetc(file) == '\r') {
    const int next = std::fgetc(file);
    if (next == EOF) {
      std::clearerr(file);  // the line ended at its break; the next read ends the file
    } else if (next != '\n') {
      std::ungetc(next, file);
    }
  }
  return true;
}

// The open-file limit of a BEGIN SCHEMA line: its first run of digits within
// the first 80 positions, at most 6 digits of it. The table member is 16-bit,
// so a larger value is clamped to 32767.
int files_openable(const char* line) {
  const int length = std::min(static_cast<int>(std::strlen(line)), kFilesOpenableColumns);
  int pos = 0;
  while (pos < length && !is_digit(line[pos])) ++pos;
  int value = 0;
  for (int digits = 0; pos < length && digits < kFilesOpenableDigits && is_digit(line[pos]);
       ++pos, ++digits) {
    value = value * 10 + (line[pos] - '0');
  }
  if (value < 1) return kDefaultFilesOpenable;
  return std::min(value, 32767);
}

// A field length: the column without its trailing non-digits, read as a
// decimal number after leading blanks, up to the first non-digit.
int field_length(const char* line) {
  char text[4];
  column(text, line, 39, 41, false);
  elimtrnn(text);
  const char* c = text;
  while (*c == ' ') ++c;
  int value = 0;
  for (; is_digit(*c); ++c) value = value * 10 + (*c - '0');
  return value;
}

enum class LineKind { kEndMarker, kEndStars, kBadCharacters, kDatabase, kField, kIgnored };

// Classifies a body line by the first test it meets.
LineKind classify(const char* line) {
  if (std::strcmp(line, "END SCHEMA") == 0) return LineKind::kEndMarker;
  if (chkwierd(line) != 0) return LineKind::kBadCharacters;
  if (is_digit(at(line, 1)) && at(line, 2) == '.') return LineKind::kDatabase;
  if (std::strncmp(line, "***", 3) == 0) return LineKind::kEndStars;
  if (is_letter(at(line, 1))) return LineKind::kField;
  return LineKind::kIgnored;
}

bool is_index_marker(char c) { return c == '*' || c == '!'; }

// One load: the caller's tables and the counters that live for the call.
class Loader {
 public:
  Loader(std::FILE* file, std::span<db_layout> d, MYDBINFO* di, std::span<BITFLDS> bitflds,
         bool display)
      : file_(file), d_(d), di_(di), bitflds_(bitflds), display_(display) {}

  // Reads the body after the BEGIN SCHEMA line and finishes the tables.
  int load_body();

 private:
  int database_line(const char* line);
  int field_line(const char* line);
  int refuse_beyond_tables(const char* line) const;
  int flag_lines(const char* fld_name);
  void add_index(db_layout& db);
  void close_database();
  int finish();

  std::FILE* file_;
  std::span<db_layout> d_;
  MYDBINFO* di_;
  std::span<BITFLDS> bitflds_;
  bool display_;
  int db_num_ = -1;
  int fld_num_ = -1;
  int index_num_ = -1;
  int bit_entry_ = 0;
  int undef_ctr_ = 0;
};

int Loader::load_body() {
  Line line;
  while (read_line(file_, line)) {
    int result = 0;
    switch (classify(line)) {
      case LineKind::kEndMarker:
        if (display_) port::note("Found 'END SCHEMA'\n");
        return finish();
      case LineKind::kEndStars:
        return finish();
      case LineKind::kBadCharacters:
        port::tell("Found bad characters in line %s\n", line);
        return -1;
      case LineKind::kDatabase:
        result = database_line(line);
        break;
      case LineKind::kField:
        result = field_line(line);
        break;
      case LineKind::kIgnored:
        break;
    }
    if (result != 0) return result;
  }
  return finish();
}

int Loader::database_line(const char* line) {
  if (db_num_ + 1 >= static_cast<int>(d_.size())) {
    port::tell("Error, more than %d databases in line %s\n", static_cast<int>(d_.size()), line);
    return -1;
  }
  close_database();
  ++db_num_;
  fld_num_ = -1;
  index_num_ = -1;
  db_layout& db = d_[db_num_];
  db.num_indexes = 0;
  char name[kDbNameSize];
  column(name, line, 4, 11, false);
  if (below(name[0], 'A')) {
    port::tell("Error, first byte of file %s less than 'A'\n", name);
    return -3;
  }
  // The name becomes the work files' names: a path in it would let the
  // schema create files outside the current folder.
  if (std::strchr(name, '/') != nullptr) {
    port::tell("Error, file %s is not a plain file name\n", name);
    return -3;
  }
  elimtrsp(name);
  std::memcpy(db.db_name, name, sizeof name);
  if (display_) port::note(" ****** ADDING DB %2d %s ******\n", db_num_ + 1, db.db_name);
  db.file_open_flag = 'n';
  db.cant_close_flag = 'n';
  db.access_ctr = 0;
  db.db_ref = -1;
  return 0;
}

// Refuses a field line that the tables have no room for, before anything of
// it is stored.
int Loader::refuse_beyond_tables(const char* line) const {
  if (db_num_ < 0) {
    port::tell("Error, field before the first database in line %s\n", line);
    return -1;
  }
  const char* db_name = d_[db_num_].db_name;
  if (fld_num_ + 1 >= kMaxFields) {
    port::tell("Error, more than %d fields in file %s in line %s\n", kMaxFields, db_name, line);
    return -1;
  }
  if (is_index_marker(line[0]) && index_num_ + 1 >= kMaxIndexes) {
    port::tell("Error, more than %d index fields in file %s in line %s\n", kMaxIndexes, db_name,
                line);
    return -1;
  }
  char type_name[kTypeNameLength + 1];
  column(type_name, line, 25, 36, false);
  const FieldType* type = field_type_by_name(type_name);
  if (type != nullptr && type->code == 'A' && bit_entry_ >= static_cast<int>(bitflds_.size())) {
    port::tell("Error, more than %d bit flags fields in line %s\n",
                static_cast<int>(bitflds_.size()), line);
    return -1;
  }
  return 0;
}

int Loader::field_line(const char* line) {
  if (const int refused = refuse_beyond_tables(line); refused != 0) return refused;
  db_layout& db = d_[db_num_];
  const int j = ++fld_num_;
  column(db.fld_name[j], line, 1, 10, true);
  db.db_len[j] = static_cast<std::int16_t>(field_length(line));
  if (db.db_len[j] < 1) {
    // "= zero" also for a blank column: the message is kept as it has been.
    port::tell("*** Error, fld len for fld %s = zero\n", db.fld_name[j]);
    return -1;
  }
  if (!is_digit(at(line, 45))) {
    port::tell("*** Error, non-numeric num of decimal pos for fld %s\n", db.fld_name[j]);
    return -2;
  }
  db.dec_pos[j] = static_cast<std::int8_t>(line[45] - '0');
  char type_name[kTypeNameLength + 1];
  column(type_name, line, 25, 36, false);
  const FieldType* type = field_type_by_name(type_name);
  if (type == nullptr) {
    port::tell("*** Error, fld type for fld %s = %s\n", db.fld_name[j], type_name);
    return -1;
  }
  db.fld_db_type[j] = type->code;
  if (type->code == 'A') {
    if (const int result = flag_lines(db.fld_name[j]); result != 0) return result;
  }
  db.index_flag[j] = ' ';
  if (display_) {
    // The trailing blank stays: the index part or a line end follows it.
    port::note("  %s fld %3d %-10s db_len %3d type %c ", db.db_name, j, db.fld_name[j],
               db.db_len[j], db.fld_db_type[j]);
  }
  if (is_index_marker(line[0])) {
    db.index_flag[j] = line[0];
    add_index(db);
  } else if (display_) {
    port::note("\n");
  }
  return 0;
}

// The eight flag lines after a bit-flags field, into the next BITFLDS entry.
// They are taken as they come: not classified, not checked for characters.
int Loader::flag_lines(const char* fld_name) {
  BITFLDS& entry = bitflds_[bit_entry_];
  for (char* flag_name : entry.bitfld_name) {
    Line line;
    if (!read_line(file_, line)) {
      port::tell("*** Error, unexpected end of file fld %s\n", fld_name);
      return -3;
    }
    char size_mark[5];
    column(size_mark, line, 18, 21, false);
    if (std::strcmp(size_mark, "B(1)") != 0) {
      port::tell("Error, bit flag %s did not have 8 bits\n", fld_name);
      return -4;
    }
    column(flag_name, line, 2, 11, true);
    if (below(flag_name[0], '0')) {
      port::tell("Invalid name for fld %s bitfld %s\n", fld_name, flag_name);
      return -5;
    }
    if (std::strcmp(flag_name, "undef") == 0) append_number(flag_name, kFlagNameSize, undef_ctr_++);
    entry.fld_num = static_cast<std::int16_t>(fld_num_);
    if (display_) port::note("      %s\n", flag_name);
  }
  ++bit_entry_;
  return 0;
}

// Index n of a database is named by its first 7 characters and n + 1.
void Loader::add_index(db_layout& db) {
  const int n = ++index_num_;
  char* name = db.index_name[n];
  column(name, db.db_name, 0, 6, false);
  append_number(name, kIndexNameSize, n + 1);
  ++db.num_indexes;
  if (display_) port::note("index file %2d %s\n", n + 1, name);
}

void Loader::close_database() {
  if (db_num_ >= 0) d_[db_num_].num_flds = static_cast<std::int16_t>(fld_num_ + 1);
}

int Loader::finish() {
  close_database();
  const int num_files = db_num_ + 1;
  if (dblayver(d_.data(), num_files) != 0) return -2;
  di_->num_files = static_cast<std::int16_t>(num_files);
  di_->access_ctr = 0;
  di_->num_open_files = 0;
  di_->selected_file = -1;
  di_->selected_index = -1;
  return 0;
}

}  // namespace

int dblaylod(const char* db_def_filename, std::span<db_layout> d, MYDBINFO* di,
             std::span<BITFLDS> bitflds, char display_flag) {
  const SchemaFile file(std::fopen(db_def_filename, "r"));
  if (file == nullptr) {
    port::tell("Error opening %s\n", db_def_filename);
    return -1;
  }
  Line line;
  do {
    if (!read_line(file.get(), line)) {
      port::tell("ERROR - %s has no BEGIN SCHEMA statement\n", db_def_filename);
      return -3;
    }
  } while (findstr("BEGIN SCHEMA", line) < 0);
  di->max_files_openable = static_cast<std::int16_t>(files_openable(line));
  return Loader(file.get(), d, di, bitflds, display_flag == 'y').load_body();
}
