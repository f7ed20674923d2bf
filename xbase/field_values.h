// Field types of the data file and the values they hold: which widths each
// type allows, how texts and numbers are stored, and the key a field gives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xbase {

// What varies by dBASE field type. The one table of the engine that knows it.
struct FieldKind {
  char type;            // 'C', 'N', 'D' or 'L'
  int min_width;
  int max_width;        // the widest the engine creates
  int max_open_width;   // the widest accepted in files of others
  bool creatable;       // the engine creates fields of this type
  bool numeric_key;     // indexed as an 8-byte number (N, D); C keys are text
  bool indexable;
};

// The kind of a type code; null for memo and unknown types.
const FieldKind* field_kind(char type);

// One field of an open data file.
struct Field {
  std::string name;  // upper case as stored
  const FieldKind* kind;
  int width;
  int decimals;
  int offset;        // from the record's first byte (the deletion mark)
};

// Results of storing a value (the interface passes them on).
inline constexpr int kStored = 0;
inline constexpr int kInvalidDate = -2;
inline constexpr int kTooWide = -3;
inline constexpr int kUnsuitable = -4;  // reported by the caller as an engine error

// Stores a zero-terminated text into the field's bytes of `record`.
int store_text(const Field& field, std::span<unsigned char> record, const char* text);

// Stores a number into a numeric field, with its width and decimals.
int store_number(const Field& field, std::span<unsigned char> record, double value);

// Stores exactly `bytes`, blank-filled, cut at the width.
void store_bytes(const Field& field, std::span<unsigned char> record,
                 std::span<const unsigned char> bytes);

// The field's stored bytes.
std::string_view field_bytes(const Field& field, std::span<const unsigned char> record);

// The value of numeric text; blanks and text that is no number give 0.
double number_value(std::string_view text);

// The Julian day number of a CCYYMMDD text; 0 when blank or not a real date.
double date_key(std::string_view text);

// True for eight digits CCYYMMDD naming a real day of year 1 or later.
bool is_valid_date(std::string_view text);

// The Julian day number of a day of the Gregorian calendar.
std::int64_t julian_day(int year, int month, int day);

}  // namespace xbase
