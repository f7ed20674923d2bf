// Structure to record: every member of a record structure, converted to its
// field's stored form, into the engine's current record buffer.
//
// Numbers go to numeric fields as doubles, texts as zero-terminated text.
// The packed forms (packed decimals, packed characters, bit flags) can hold
// zero bytes, so they are stored with their exact length: as text they would
// be cut at the first zero byte and read back wrong. Where each member lies
// and how each field converts comes from the database's conversion plan
// (conversion_plan.h).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/access/engine.h"
#include "db/convert/codecs.h"
#include "db/convert/conversion_plan.h"
#include "db/convert/convert.h"
#include "port/console.h"
#include "port/output.h"
#include "util/decimal.h"

namespace {

// The work buffers hold 79 characters and a zero byte.
constexpr int kWorkSize = 80;
constexpr int kWorkChars = kWorkSize - 1;

// A store that refused its value and has printed why.
constexpr int kRefused = -100;

// Magnitudes from here up are refused before ftoa writes them: below it the
// decimal text (sign, at most 61 digits, point, at most 9 decimals) fits a
// work buffer.
constexpr double kLargestPackable = 1e60;

using WorkText = char[kWorkSize];

// The member being stored and the field it goes to.
struct Member {
  const char* record;  // the whole structure
  int position;        // first byte of the member
  int db_len;
  int dec_pos;
  std::int32_t fld_ref;
  int db_num;
  int fld_num;
};

// Up to `count` characters of the member, ending early at a zero byte. The
// copy is bounded by the count alone: a member that fills its place (a char
// of length 1) has no zero byte, and nothing past it may be read.
void take_text(WorkText& out, const Member& m, int count) {
  std::memset(out, 0, sizeof(WorkText));
  const char* text = m.record + m.position;
  std::memcpy(out, text, strnlen(text, static_cast<std::size_t>(std::max(count, 0))));
}

template <typename T>
T take_value(const Member& m) {
  T value;
  std::memcpy(&value, m.record + m.position, sizeof value);
  return value;
}

// Prints why the member's value cannot be stored.
int refuse(const Member& m, const char* reason) {
  port::tell("%s: db# %d fld# %d\n", reason, m.db_num, m.fld_num);
  return kRefused;
}

// Packs a numeric alphabet text and stores its ceil(n/2) bytes.
int store_packed_decimal(const Member& m, const char* text) {
  WorkText packed{};
  packfld(packed, text);
  const int length = static_cast<int>((std::strlen(text) + 1) / 2);
  return f4replace_bytes(m.fld_ref, packed, length);
}

// Brings numeric text to the field's 2 x db_len digits with `dec` implied
// decimals and stores it packed. A value that does not fit is refused rather
// than stored blank, which would read back as 0.
int store_packed_number(const Member& m, const char* text, int dec) {
  WorkText digits{};
  WorkText err_msg{};
  const int shifted = rghtshft(text, static_cast<int>(std::strlen(text)), 2 * m.db_len,
                               static_cast<std::int8_t>(dec), digits, err_msg);
  if (shifted != 0) return refuse(m, err_msg);
  return store_packed_decimal(m, digits);
}

int store_numeric_i(const Member& m) {
  const double value = take_value<std::int32_t>(m);
  return f4replace(m.fld_ref, &value);
}

int store_numeric_f(const Member& m) {
  const double value = take_value<double>(m);
  return f4replace(m.fld_ref, &value);
}

int store_packed_dc_i(const Member& m) {
  // The plain integer conversion: the same text as printf's "%d", at less cost.
  WorkText text;
  *std::to_chars(text, text + kWorkChars, take_value<std::int32_t>(m)).ptr = '\0';
  return store_packed_number(m, text, 0);
}

int store_packed_dc_f(const Member& m) {
  // With more decimals ftoa's text could outgrow the work buffer.
  if (m.dec_pos < 0 || m.dec_pos > 9) return refuse(m, "Too many decimal places");
  const double value = take_value<double>(m);
  if (std::isnan(value)) return refuse(m, "This field must be numeric");
  if (!(std::fabs(value) < kLargestPackable)) return refuse(m, "Number is too big");
  WorkText text{};
  ftoa(text, value, m.dec_pos);
  return store_packed_number(m, text, m.dec_pos);
}

// The member's text up to its zero byte or the end of its place, which the
// engine blank-fills to the field's width.
int store_char(const Member& m) {
  const char* member = m.record + m.position;
  const std::size_t length = strnlen(member, static_cast<std::size_t>(std::max(m.db_len, 0)));
  return f4replace_bytes(m.fld_ref, member, static_cast<int>(length));
}

int store_packed_char(const Member& m) {
  // The buffer is zero-filled, so the characters after a short text, which
  // packfch packs as well, are zero bytes and read back as the text's end.
  const int count = packed_char_count(m.db_len);
  WorkText text;
  take_text(text, m, count);
  WorkText packed{};
  packfch(packed, text, count);
  return f4replace_bytes(m.fld_ref, packed, (7 * count + 7) / 8);
}

int store_date_ymd(const Member& m) {
  WorkText date;
  take_text(date, m, 6);
  return f4replace(m.fld_ref, date);
}

int store_date_ymd_pk(const Member& m) {
  WorkText date;
  take_text(date, m, 6);
  return store_packed_decimal(m, date);
}

// CCYYMMDD from the member's YYMMDD: years up to 50 are 20YY, later ones 19YY.
void with_century(WorkText& out, const Member& m) {
  WorkText date;
  take_text(date, m, 6);
  const char year_string[3] = {date[0], date[1], '\0'};
  const std::int32_t year = util::parse_int32(year_string);
  std::memset(out, 0, sizeof(WorkText));
  std::memcpy(out, year > 50 ? "19" : "20", 2);
  std::memcpy(out + 2, date, 6);
}

int store_date_db4(const Member& m) {
  WorkText date;
  with_century(date, m);
  return f4replace(m.fld_ref, date);
}

int store_date_db4_pk(const Member& m) {
  WorkText date;
  with_century(date, m);
  return store_packed_decimal(m, date);
}

int store_bit_flags(const Member& m) {
  char bit_string[9] = {};
  std::memcpy(bit_string, m.record + m.position, 8);
  const char flags = static_cast<char>(sttobit8(bit_string));
  return f4replace_bytes(m.fld_ref, &flags, 1);
}

// What a failed store reports.
enum class Report {
  kKeyWait,      // the F4REPERR block: three lines and a key wait
  kLineOnly,     // one line, no key wait
  kBlankDateOk,  // an invalid date (-2) leaves the field blank silently
};

// The longest packed char field whose characters fit a work buffer.
constexpr int longest_packed_char() {
  int db_len = 1;
  while ((db_len + 1) + (db_len + 1) / 7 <= kWorkChars) ++db_len;
  return db_len;
}

constexpr int kAnyLength = 999;

struct FieldStore {
  char code;
  int (*store)(const Member&);
  Report report;
  int longest;  // the largest db_len whose text fits the work buffers
};

constexpr FieldStore kStores[] = {
    {'0', store_numeric_i, Report::kKeyWait, kAnyLength},
    {'1', store_numeric_f, Report::kKeyWait, kAnyLength},
    {'2', store_packed_dc_i, Report::kKeyWait, kWorkChars / 2},  // 2 digits a byte
    {'3', store_packed_dc_f, Report::kKeyWait, kWorkChars / 2},
    {'4', store_char, Report::kLineOnly, kWorkChars},
    {'5', store_packed_char, Report::kKeyWait, longest_packed_char()},
    {'6', store_date_ymd, Report::kKeyWait, kAnyLength},
    {'7', store_date_ymd_pk, Report::kKeyWait, kAnyLength},
    {'8', store_date_db4, Report::kBlankDateOk, kAnyLength},
    {'9', store_date_db4_pk, Report::kKeyWait, kAnyLength},
    {'A', store_bit_flags, Report::kKeyWait, kAnyLength},
};

static_assert(lists_every_type_in_order(kStores));

// Prints a failed store as its field type asks; false when the walk goes on.
// The field number appears twice ("scrn-fld#" and "elem#"), as it always has.
bool report_failure(Report report, int ret_code, const Member& m) {
  if (ret_code == 0) return false;
  if (report == Report::kBlankDateOk && ret_code == -2) return false;
  if (report != Report::kLineOnly) port::tell("F4REPLACE ERROR = %d\n", ret_code);
  port::tell("f4replace err scrn-fld# %d db# %d elem# %d ref# %ld = %d\n", m.fld_num, m.db_num,
              m.fld_num, static_cast<long>(m.fld_ref), ret_code);
  if (report != Report::kLineOnly) {
    port::tell("HIT ANY KEY TO CONTINUE\n");
    port::wait_key();
  }
  return true;
}

}  // namespace

namespace {

int store_fields(const convert::ConversionPlan& plan, const char* record, int db_num) {
  for (const convert::PlannedField& field : plan.planned()) {
    if (!field.stores) {
      port::tell("Error, db %d fld %d is too wide to convert\n", db_num, field.fld_num);
      return -1;
    }
    const FieldStore& field_store = kStores[field.type];
    const Member member{record, field.position, field.db_len, field.dec_pos, field.fld_ref,
                        db_num, field.fld_num};
    const int ret_code = field_store.store(member);
    if (ret_code == kRefused || report_failure(field_store.report, ret_code, member)) return -1;
  }
  return 0;
}

}  // namespace

// False for a field whose text or stored bytes would not fit the work buffers.
bool convert::fits_store_buffers(int type, int db_len) {
  const FieldStore& field_store = kStores[type];
  return db_len <= field_store.longest && stored_width(field_store.code, db_len) <= kWorkSize;
}

int str2db(const void* db_struct, const db_layout* d, int db_num) {
  const db_layout& layout = d[db_num];
  const char* record = static_cast<const char*>(db_struct);
  if (const convert::ConversionPlan* kept = convert::kept_plan(layout)) {
    return store_fields(*kept, record, db_num);
  }
  return store_fields(convert::make_plan(layout), record, db_num);
}
