// Field values of the data file: the kinds of field the engine knows, and
// the text a field holds for a string, a number or a date key.
#include "xbase/field_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/ascii.h"

namespace xbase {
namespace {

constexpr std::array<FieldKind, 4> kKinds{{
    {'C', 1, 254, 255, true, false, true},
    {'N', 1, 19, 20, true, true, true},
    {'D', 8, 8, 8, true, true, true},
    {'L', 1, 1, 1, false, false, false},
}};

std::span<unsigned char> bytes_of(const Field& field, std::span<unsigned char> record) {
  return record.subspan(static_cast<std::size_t>(field.offset),
                        static_cast<std::size_t>(field.width));
}

void put_text(const Field& field, std::span<unsigned char> record, std::string_view text) {
  auto target = bytes_of(field, record);
  const std::size_t length = std::min(text.size(), target.size());
  if (length != 0) std::memcpy(target.data(), text.data(), length);  // an empty text may have no data
  std::memset(target.data() + length, ' ', target.size() - length);
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A numeric text as the caller gave it: blank stays blank, a number is
// written again with the field's width and decimals.
int store_numeric_text(const Field& field, std::span<unsigned char> record,
                       std::string_view text) {
  const std::string number(trimmed(text));
  if (number.empty()) {
    put_text(field, record, {});
    return kStored;
  }
  // Plain decimal only: strtod alone would also take hex, "inf" and "nan".
  if (number.find_first_not_of("+-.0123456789") != std::string::npos) return kUnsuitable;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size()) return kUnsuitable;
  return store_number(field, record, value);
}

int store_logical(const Field& field, std::span<unsigned char> record, std::string_view text) {
  const std::string_view allowed = "TtYyFfNn? ";
  const char flag = text.empty() ? ' ' : text.front();
  if (allowed.find(flag) == std::string_view::npos) return kUnsuitable;
  put_text(field, record, std::string_view(&flag, 1));
  return kStored;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), util::is_digit);
}

int digits_value(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

const FieldKind* field_kind(char type) {
  for (const FieldKind& kind : kKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

int store_text(const Field& field, std::span<unsigned char> record, const char* text) {
  switch (field.kind->type) {
    case 'N': return store_numeric_text(field, record, text);
    case 'L': return store_logical(field, record, text);
    case 'D':
      if (!is_valid_date(text)) {
        put_text(field, record, {});
        return kInvalidDate;
      }
      break;
    default: break;
  }
  // No more of the text than the field holds is read.
  put_text(field, record, {text, strnlen(text, static_cast<std::size_t>(field.width))});
  return kStored;
}

// A whole number (|value| below 2^53) in decimal, right-aligned and
// blank-filled in the field: the text std::to_chars gives, without a sign
// for zero. The digits go straight into the field from the right, two at a
// time: built in a buffer and copied, the copy's wide loads of the narrow
// stores just made waited for every store to reach the cache first.
int store_whole_number(const Field& field, std::span<unsigned char> record, std::int64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The widest field the text is written into, as it always was.
  static constexpr std::size_t kWidest = 24;
  const auto target = bytes_of(field, record);
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::size_t length = value < 0 ? 2 : 1;
  for (std::uint64_t rest = magnitude; rest >= 10; rest /= 10) ++length;
  if (length > target.size() || target.size() > kWidest) return kTooWide;
  unsigned char* at = target.data() + target.size();
  for (; magnitude >= 100; magnitude /= 100) {
    at -= 2;
    std::memcpy(at, &kPairs[magnitude % 100 * 2], 2);
  }
  if (magnitude >= 10) {
    at -= 2;
    std::memcpy(at, &kPairs[magnitude * 2], 2);
  } else {
    *--at = static_cast<unsigned char>('0' + magnitude);
  }
  if (value < 0) *--at = '-';
  std::memset(target.data(), ' ', static_cast<std::size_t>(at - target.data()));
  return kStored;
}

int store_number(const Field& field, std::span<unsigned char> record, double value) {
  if (field.kind->type != 'N') return kUnsuitable;
  if (!std::isfinite(value)) return kTooWide;
  // A whole number without decimals (record numbers, counts) is written as
  // an integer, the same text at a fraction of the cost.
  if (field.decimals == 0 && std::abs(value) < 0x1p53) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) == value) return store_whole_number(field, record, whole);
  }
  std::array<char, 400> text;  // only the converted part is read
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, field.decimals);
  if (error != std::errc()) return kTooWide;
  int length = static_cast<int>(end - text.data());
  // A value that rounds to zero is written without a sign.
  const std::string_view digits(text.data() + 1, static_cast<std::size_t>(length - 1));
  if (text[0] == '-' && digits.find_first_not_of("0.") == std::string_view::npos) {
    std::memmove(text.data(), text.data() + 1, static_cast<std::size_t>(length));
    --length;
  }
  if (length > field.width) return kTooWide;
  auto target = bytes_of(field, record);
  const auto pad = static_cast<std::size_t>(field.width - length);
  std::fill(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(pad),
            static_cast<unsigned char>(' '));
  std::memcpy(target.data() + pad, text.data(), static_cast<std::size_t>(length));
  return kStored;
}

void store_bytes(const Field& field, std::span<unsigned char> record,
                 std::span<const unsigned char> bytes) {
  put_text(field, record, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string_view field_bytes(const Field& field, std::span<const unsigned char> record) {
  return {reinterpret_cast<const char*>(record.data()) + field.offset,
          static_cast<std::size_t>(field.width)};
}

double number_value(std::string_view text) {
  const std::string number(trimmed(text));
  if (number.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  return end == number.c_str() + number.size() && std::isfinite(value) ? value : 0;
}

bool is_valid_date(std::string_view text) {
  if (text.size() != 8 || !all_digits(text)) return false;
  const int year = digits_value(text.substr(0, 4));
  const int month = digits_value(text.substr(4, 2));
  const int day = digits_value(text.substr(6, 2));
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last_day = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day <= last_day;
}

double date_key(std::string_view text) {
  if (!is_valid_date(text)) return 0;
  return static_cast<double>(julian_day(digits_value(text.substr(0, 4)),
                                        digits_value(text.substr(4, 2)),
                                        digits_value(text.substr(6, 2))));
}

std::int64_t julian_day(int year, int month, int day) {
  // The usual integer form of the Gregorian calendar's day count.
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = year + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

}  // namespace xbase
