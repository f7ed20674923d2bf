// Record to structure: the fields of the engine's current record, decoded
// into the members of a record structure, and the preparation of one field's
// stored text before it is decoded. Where each member lies and how each
// field decodes comes from the database's conversion plan (conversion_plan.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/access/engine.h"
#include "db/convert/codecs.h"
#include "db/convert/conversion_plan.h"
#include "db/convert/convert.h"
#include "port/output.h"
#include "util/decimal.h"

namespace {

// A field's stored text: at most 80 characters and a zero byte.
constexpr int kWorkSize = 81;
constexpr int kWorkChars = kWorkSize - 1;

// Room for the unpacked digits of the widest field, two a stored byte.
constexpr int kUnpackedSize = 2 * kWorkChars + 1;

// Structures lie at ordinary addresses; one this low is a caller's mistake.
constexpr std::uintptr_t kLowestStructAddress = 100;

// One field being decoded into its member.
struct Member {
  char* member;      // first byte of the member in the structure
  const char* text;  // the field's stored text after fixdbfld, w bytes and a zero byte
  int db_len;
  int dec_pos;
};

template <typename T>
void put_value(const Member& m, T value) {
  std::memcpy(m.member, &value, sizeof value);
}

// Writes `text` (at most `width` characters, stopping at a zero byte),
// blank-filled to `pad_to` characters, then a zero byte when `terminate`.
void put_text(const Member& m, const char* text, int width, int pad_to, bool terminate) {
  const auto length = static_cast<int>(strnlen(text, static_cast<std::size_t>(std::max(width, 0))));
  std::memcpy(m.member, text, static_cast<std::size_t>(length));
  for (int pos = length; pos < pad_to; ++pos) m.member[pos] = ' ';
  if (terminate) m.member[std::max(length, pad_to)] = '\0';
}

// Unpacks packed decimal digits. The engine fills a field beyond the bytes
// stored with blanks, and no pair of alphabet characters packs into a blank,
// so a blank ends the packed bytes (an empty packed date reads back empty).
void unpack_until_blank(char (&digits)[kUnpackedSize], const char* packed) {
  char bytes[kWorkSize] = {};
  for (int i = 0; i < kWorkChars && packed[i] != '\0' && packed[i] != ' '; ++i) bytes[i] = packed[i];
  unpckfld(digits, bytes);
}

void load_numeric_i(const Member& m) { put_value(m, util::parse_int32(m.text)); }

void load_numeric_f(const Member& m) { put_value(m, std::strtod(m.text, nullptr)); }

void load_packed_dc_i(const Member& m) {
  char digits[kUnpackedSize];
  unpckfld(digits, m.text);
  put_value(m, util::parse_int32(digits));
}

void load_packed_dc_f(const Member& m) {
  char digits[kUnpackedSize];
  unpckfld(digits, m.text);
  double dec_divider = 1;
  for (int place = 0; place < m.dec_pos; ++place) dec_divider *= 10;
  put_value(m, std::strtod(digits, nullptr) / dec_divider);
}

// The prepared text of a char field holds no zero byte within its width,
// which is db_len: the member takes all of it.
void load_char(const Member& m) {
  std::memcpy(m.member, m.text, static_cast<std::size_t>(m.db_len));
  if (m.db_len != 1) m.member[m.db_len] = '\0';
}

void load_packed_char(const Member& m) {
  const int count = packed_char_count(m.db_len);
  char chars[kWorkSize] = {};
  unpckfch(chars, m.text, count);
  put_text(m, chars, count, count, true);
}

void load_date_ymd(const Member& m) { put_text(m, m.text, 6, 0, true); }

void load_date_ymd_pk(const Member& m) {
  char digits[kUnpackedSize];
  unpack_until_blank(digits, m.text);
  put_text(m, digits, 6, 0, true);
}

// CCYYMMDD gives YYMMDD: the century is dropped unchecked.
void put_without_century(const Member& m, const char* date) {
  put_text(m, strnlen(date, 2) == 2 ? date + 2 : "", 6, 0, true);
}

void load_date_db4(const Member& m) { put_without_century(m, m.text); }

void load_date_db4_pk(const Member& m) {
  char digits[kUnpackedSize];
  unpack_until_blank(digits, m.text);
  put_without_century(m, digits);
}

void load_bit_flags(const Member& m) {
  char bit_string[9];
  bit8tost(bit_string, static_cast<std::uint8_t>(m.text[0]));
  for (int flag = 0; flag < 8; ++flag) m.member[flag] = bit_string[flag] == '1' ? 'y' : 'n';
}

struct FieldLoad {
  char code;
  void (*load)(const Member&);
  bool plain_text;     // stored as readable text, not packed bytes
  bool packed_chars;   // decodes into packed_char_count(db_len) characters
};

constexpr FieldLoad kLoads[] = {
    {'0', load_numeric_i, true, false},     {'1', load_numeric_f, true, false},
    {'2', load_packed_dc_i, false, false},  {'3', load_packed_dc_f, false, false},
    {'4', load_char, true, false},          {'5', load_packed_char, false, true},
    {'6', load_date_ymd, true, false},      {'7', load_date_ymd_pk, false, false},
    {'8', load_date_db4, true, false},      {'9', load_date_db4_pk, false, false},
    {'A', load_bit_flags, false, false},
};

static_assert(lists_every_type_in_order(kLoads));

// The type index of a plain char field.
constexpr std::uint8_t kCharType = 4;
static_assert(kLoads[kCharType].load == load_char);

// A byte of a plain text field as fixdbfld leaves it: a control character
// becomes a blank, and bytes from 80 hex up are kept (they are the national
// letters of the user file's code page).
constexpr unsigned char prepared(unsigned char c) { return c < ' ' ? ' ' : c; }

void prepare_bytes(char* to, const char* from, std::size_t count) {
  for (std::size_t pos = 0; pos < count; ++pos) {
    to[pos] = static_cast<char>(prepared(static_cast<unsigned char>(from[pos])));
  }
}

constexpr std::size_t kPreparedBlock = 8;

void prepare_block(char* to, const char* from) {
  unsigned char block[kPreparedBlock];
  std::memcpy(block, from, kPreparedBlock);
  for (unsigned char& c : block) c = prepared(c);
  std::memcpy(to, block, kPreparedBlock);
}

// Copies `width` stored bytes into `fld_work` as fixdbfld leaves them, a
// plain text's bytes prepared, and cuts the text at `width`. Eight bytes at a
// time, which the compiler does in one vector operation, the last eight
// overlapping the ones before (preparing a byte twice changes nothing);
// `stored` may be `fld_work` itself.
void copy_prepared(char* fld_work, const char* stored, int width, bool plain_text) {
  const auto count = static_cast<std::size_t>(width);
  if (plain_text && count < kPreparedBlock) {
    prepare_bytes(fld_work, stored, count);
  } else if (plain_text) {
    std::size_t pos = 0;
    for (; pos + kPreparedBlock <= count; pos += kPreparedBlock) prepare_block(fld_work + pos, stored + pos);
    const std::size_t last = count - kPreparedBlock;
    if (pos < count) prepare_block(fld_work + last, stored + last);
  } else if (fld_work != stored) {  // fixdbfld prepares in place
    std::memcpy(fld_work, stored, count);
  }
  fld_work[width] = '\0';
}

void load_fields(const convert::ConversionPlan& plan, char* record, int db_num) {
  for (const convert::PlannedField& field : plan.planned()) {
    if (!field.loads) {
      port::tell("Error, db %d fld %d is too wide to convert\n", db_num, field.fld_num);
      continue;
    }
    const char* fld_ptr = f4str(field.fld_ref);
    if (fld_ptr == nullptr) {
      // No line end: the message has never had one, and scripts match it so.
      port::tell("Error, f4str on db %d fld %d was zero", db_num, field.fld_num);
      return;
    }
    // A char member takes the field's prepared bytes as they are, so they go
    // straight into it, with its zero byte after them.
    char* const member = record + field.position;
    if (field.type == kCharType && field.db_len > 1 && field.width == field.db_len) {
      copy_prepared(member, fld_ptr, field.width, true);
      continue;
    }
    // The stored bytes are copied by count: packed fields may hold zero bytes.
    // No decoder reads past the zero byte that copy_prepared puts after them.
    char fld_work[kWorkSize];
    const FieldLoad& field_load = kLoads[field.type];
    copy_prepared(fld_work, fld_ptr, field.width, field_load.plain_text);
    field_load.load({member, fld_work, field.db_len, field.dec_pos});
  }
}

}  // namespace

// False for a field whose stored bytes or decoded characters would not fit
// the work buffers.
bool convert::fits_load_buffers(int type, int db_len) {
  const FieldLoad& field_load = kLoads[type];
  if (stored_width(field_load.code, db_len) > kWorkChars) return false;
  return !field_load.packed_chars || packed_char_count(db_len) + 2 <= kWorkSize;
}

void fixdbfld(char* fld_work, const db_layout* d, int db_num, int fld_num) {
  const db_layout& layout = d[db_num];
  const char code = layout.fld_db_type[fld_num];
  const int width = std::min(stored_width(code, layout.db_len[fld_num]), kWorkChars);
  const int type = field_type_index(code);
  copy_prepared(fld_work, fld_work, width, type >= 0 && kLoads[type].plain_text);
}

void db2str(void* db_struct, const db_layout* d, int db_num) {
  if (reinterpret_cast<std::uintptr_t>(db_struct) < kLowestStructAddress) {
    port::tell("Error, db_struct pointer is invalid\n");
    return;
  }
  const db_layout& layout = d[db_num];
  char* record = static_cast<char*>(db_struct);
  if (const convert::ConversionPlan* kept = convert::kept_plan(layout)) {
    load_fields(*kept, record, db_num);
    return;
  }
  load_fields(convert::make_plan(layout), record, db_num);
}
