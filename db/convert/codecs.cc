// Field codecs. The packed forms below are stored in database records, so they
// are a file format; change nothing here without a way to read old files.
//
// Packed decimal (packfld/unpckfld, pack2/unpack2)
//   Alphabet codes: blank 1, '-' 2, '.' 3, '0'..'9' 4..13 (character - 44).
//   A byte holds two characters: the first one's code in bits 7-4, the
//   second one's in bits 3-0. An odd text ends with a blank (code 1) in the
//   last low nibble, so it decodes with one trailing blank. The packed bytes
//   are followed by a zero byte; the decoder stops at the first zero byte.
//   Decoding: 1 blank, 2 '-', 3 '.', any other nibble v the character v + 44
//   (0, 14, 15 give ',', ':', ';').
//   A character outside the alphabet codes as (character - 44) mod 256: as a
//   first character only its low 4 bits survive, as a second character the
//   whole 8-bit code is OR-ed into the byte.
//   001250 -> 44 56 94;  -0001234 -> 24 44 56 78;  12345 -> 56 78 91.
//
// Packed characters (packfch/unpckfch, packch/unpackch)
//   The low 7 bits of each character, most significant first, form one bit
//   stream that fills bytes from bit 7 down; bit 7 of a character is lost.
//   In a group of eight characters c0..c7, byte k (k = 0..6) is
//     ((c_k << (k + 1)) & FF) | ((c_(k+1) & 7F) >> (6 - k)).
//   n characters take ceil(7n/8) bytes. When n is not a multiple of 8 the low
//   bits of the last byte (the spare bits) come from the top of the character
//   at position n of the source. A packed byte may be zero. The packed bytes
//   are followed by a zero byte.
//   A..H -> 83 0A 1C 48 B1 A3 C8;  "AB" and six blanks -> 83 09 02 04 08 10 20.
//
// Bit flags (sttobit8/bit8tost)
//   One byte of eight flags: text position 0 is bit 7 (80), position 7 bit 0.
#include "db/convert/codecs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "util/ascii.h"

namespace {

std::uint8_t decimal_code(char c) {
  switch (c) {
    case ' ': return 1;
    case '-': return 2;
    case '.': return 3;
    default: return static_cast<std::uint8_t>(static_cast<unsigned char>(c) - 44);
  }
}

char decimal_char(unsigned nibble) {
  switch (nibble) {
    case 1: return ' ';
    case 2: return '-';
    case 3: return '.';
    default: return static_cast<char>(nibble + 44);
  }
}

// Shifts within 8 bits; a count outside 0..7 moves every bit out.
std::uint8_t shift_left8(unsigned value, int count) {
  return count >= 0 && count < 8 ? static_cast<std::uint8_t>((value << count) & 0xFFu) : 0;
}

std::uint8_t shift_right8(unsigned value, int count) {
  return count >= 0 && count < 8 ? static_cast<std::uint8_t>((value & 0xFFu) >> count) : 0;
}

// Mask of the bits from 0 to `top` (none below 0, all from 7 up).
unsigned bits_through(int top) {
  if (top < 0) return 0;
  return top >= 7 ? 0xFFu : (1u << (top + 1)) - 1;
}

}  // namespace

std::uint8_t pack2(char digit_1, char digit_2) {
  return static_cast<std::uint8_t>(shift_left8(decimal_code(digit_1), 4) | decimal_code(digit_2));
}

void unpack2(char* digit_1, char* digit_2, std::uint8_t packed_digit) {
  *digit_1 = decimal_char(packed_digit >> 4);
  *digit_2 = decimal_char(packed_digit & 0x0Fu);
}

void packfld(char* string2, const char* string1) {
  std::size_t out = 0;
  for (std::size_t in = 0; string1[in] != '\0'; in += 2) {
    const bool last_is_single = string1[in + 1] == '\0';
    string2[out++] = static_cast<char>(pack2(string1[in], last_is_single ? ' ' : string1[in + 1]));
    if (last_is_single) break;
  }
  string2[out] = '\0';
}

void unpckfld(char* string2, const char* string1) {
  std::size_t out = 0;
  for (; *string1 != '\0'; ++string1, out += 2)
    unpack2(&string2[out], &string2[out + 1], static_cast<std::uint8_t>(*string1));
  string2[out] = '\0';
}

std::uint8_t packch(std::uint8_t byte1, int byte1_start, int byte1_end, std::uint8_t byte2,
                    int byte2_start, int byte2_end) {
  const unsigned high = byte1 & ~bits_through(byte1_start - 1) & 0xFFu;
  const unsigned low = byte2 & bits_through(byte2_end);
  return static_cast<std::uint8_t>(shift_left8(high, 7 - byte1_end) |
                                   shift_right8(low, byte2_start));
}

void unpackch(std::uint8_t old_byte, char* new_byte1, char* new_byte2, int start1) {
  *new_byte1 = static_cast<char>(static_cast<unsigned char>(*new_byte1) |
                                 shift_right8(old_byte, start1));
  *new_byte2 = static_cast<char>(shift_left8(old_byte, 8 - start1) >> 1);
}

namespace {

// Both packed-character loops walk the text in groups of eight characters,
// one byte per step k = 0..6; `position` is the character the step starts.
// The walk ends when the next position reaches `len`; a group that ends the
// text exactly needs no further byte, as step 6 completes its eighth
// character. A `len` of 0 or below takes no step.
template <typename Step, typename GroupEnd>
void walk_packed_groups(int len, Step step, GroupEnd group_end) {
  int position = 0;
  int byte = 0;
  while (position < len) {
    for (int k = 0; k < 7; ++k) {
      step(position, byte, k);
      ++position;
      ++byte;
      if (position >= len) return;
    }
    ++position;  // the eighth character was finished by step 6
    group_end(position);
  }
}

}  // namespace

void packfch(char* s2, const char* s1, int len) {
  int written = 0;
  walk_packed_groups(
      len,
      [&](int p, int byte, int k) {
        s2[byte] = static_cast<char>(packch(static_cast<std::uint8_t>(s1[p]), 0, 6 - k,
                                            static_cast<std::uint8_t>(s1[p + 1]), 6 - k, 6));
        written = byte + 1;
      },
      [](int) {});
  s2[written] = '\0';
}

void unpckfch(char* s2, const char* s1, int len) {
  s2[0] = '\0';
  if (len <= 0) return;
  int last = 0;  // the last character position written, whose successor ends the text
  walk_packed_groups(
      len,
      [&](int q, int byte, int k) {
        unpackch(static_cast<std::uint8_t>(s1[byte]), &s2[q], &s2[q + 1], k + 1);
        last = q + 1;
      },
      [&](int q) { s2[q] = '\0'; });
  s2[last + 1] = '\0';
}

void bit8tost(char* bit_string, std::uint8_t byte) {
  for (int i = 0; i < 8; ++i) bit_string[i] = (byte & (0x80u >> i)) != 0 ? '1' : '0';
  bit_string[8] = '\0';
}

std::uint8_t sttobit8(const char* bit_string) {
  unsigned byte = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = bit_string[i];
    if (c == '1' || c == 'y' || c == 'Y') byte |= 0x80u >> i;
  }
  return static_cast<std::uint8_t>(byte);
}

namespace {

using util::is_digit;

void copy_message(char* err_msg, std::string_view message) {
  std::memcpy(err_msg, message.data(), message.size());
  err_msg[message.size()] = '\0';
}

// What the scan of the characters before the point found.
struct IntegerPart {
  int length = 0;  // characters before the point, a blank or the end
  bool has_point = false;
  int point = 0;
  bool digit_after_point = false;
  bool negative = false;
  bool non_numeric = false;
};

IntegerPart scan_integer_part(const char* text, int source_len) {
  IntegerPart part;
  for (int i = 0; i < source_len; ++i) {
    const char c = text[i];
    if (c == '.') {
      part.has_point = true;
      part.point = i;
      part.digit_after_point = i + 1 < source_len && is_digit(text[i + 1]);
      break;
    }
    if (c == '\0' || c == ' ') break;
    ++part.length;
    if (c == '-') {
      part.negative = true;
    } else if (!is_digit(c)) {
      part.non_numeric = true;
    }
  }
  return part;
}

// Appends the decimals after the point at `out` until `width` characters are
// written; true when a decimal is left over (it is dropped, not rounded).
bool append_decimals(const char* text, int from, int source_len, char* out, int& written,
                     int width, bool& non_numeric) {
  for (int i = from; i < source_len && text[i] != '\0' && text[i] != ' '; ++i) {
    if (written >= width) return true;
    out[written++] = text[i];
    if (!is_digit(text[i])) non_numeric = true;
  }
  return false;
}

}  // namespace

int rghtshft(const char* string1, int source_len, int dest_len, std::int8_t num_dec_pos,
             char* string2, char* err_msg) {
  // Negative widths would write outside string2: they count as 0.
  const int width = dest_len > 0 ? dest_len : 0;
  const int decimals = num_dec_pos > 0 ? num_dec_pos : 0;
  const IntegerPart part = scan_integer_part(string1, source_len);
  if (part.length + decimals > width) {
    string2[0] = '\0';
    copy_message(err_msg, "Number is too big");
    return 2;
  }
  int written = 0;
  while (written < width - decimals - part.length) string2[written++] = '0';
  for (int i = 0; i < part.length; ++i) string2[written++] = string1[i] == '-' ? '0' : string1[i];

  bool non_numeric = part.non_numeric;
  bool decimals_error = false;
  if (num_dec_pos < 1) {
    decimals_error = part.has_point && part.digit_after_point;
  } else if (part.has_point) {
    decimals_error = append_decimals(string1, part.point + 1, source_len, string2, written, width,
                                     non_numeric);
  }
  while (written < width) string2[written++] = '0';
  if (part.negative) string2[0] = '-';
  string2[width] = '\0';

  if (non_numeric) {
    copy_message(err_msg, "This field must be numeric");
    return 1;
  }
  if (decimals_error) {
    copy_message(err_msg, "Too many digits after the decimal point");
    return 3;
  }
  return 0;
}

// ftoa rounds to nearest from the exact binary value of `double_val`, once:
// at the last decimal place, or at the 18th significant digit when that comes
// first, the places after it then written as '0'. Exact halves go away from
// zero (0.125 with 2 places gives .13, 2.5 with 0 gives 3, -2.5 gives -3);
// 1.005 is stored just below 1.005 and gives 1.00. A negative value keeps
// its sign when it rounds to zero (-0.004 with 2 places gives -0.00, so a
// packed field stores it as -0000000); negative zero is not below zero and
// gives 0.00. Text that would not fit in 79 characters (magnitudes from
// about 1e77 up, or more places than fit) is written in exponent form with 18
// significant digits, as "%.17e" prints it (1e300 gives
// 1.00000000000000005e+300); NaN gives "nan", infinities "inf" and "-inf".
// None of these is numeric text, so rghtshft rejects them instead of storing
// a wrong number. At most 80 bytes are written.
namespace {

constexpr int kSignificantDigits = 18;
constexpr int kMaxTextLength = 79;
// Every finite double has at most 309 integer and 1074 fraction digits.
constexpr int kExactFractionDigits = 1074;

// The exact decimal digits of a non-negative value, point removed, after a
// leading '0' that takes a carry out of the first digit.
struct ExactDigits {
  std::array<char, 1400> text{};
  int point = 0;  // number of digits before the point, carry slot included
};

ExactDigits exact_digits(double magnitude, int places) {
  // magnitude = m * 2^(exponent - 53) with an integer m, so 53 - exponent
  // fraction digits are exact; one digit past `places` decides the rounding.
  int exponent = 0;
  std::frexp(magnitude, &exponent);
  const int fraction_digits =
      std::min(kExactFractionDigits, std::max({53 - exponent, places + 1, 1}));
  ExactDigits d;
  d.text[0] = '0';
  std::snprintf(d.text.data() + 1, d.text.size() - 1, "%.*f", fraction_digits, magnitude);
  char* dot = std::strchr(d.text.data(), '.');
  d.point = static_cast<int>(dot - d.text.data());
  std::memmove(dot, dot + 1, std::strlen(dot + 1) + 1);
  return d;
}

// Rounds half away from zero at digit `cut` and writes '0' from there to `end`.
void round_digits(ExactDigits& d, int cut, int end) {
  if (d.text[cut] >= '5') {
    int i = cut - 1;
    for (; d.text[i] == '9'; --i) d.text[i] = '0';
    ++d.text[i];
  }
  for (int i = cut; i < end; ++i) d.text[i] = '0';
}

// The fixed text into `out`; false when it would be longer than kMaxTextLength.
bool fixed_text(char* out, double double_val, int places) {
  ExactDigits d = exact_digits(std::fabs(double_val), places);
  const int end = d.point + places;
  const std::size_t first = std::string_view(d.text.data()).find_first_not_of('0');
  if (first != std::string_view::npos)
    round_digits(d, std::min(end, static_cast<int>(first) + kSignificantDigits), end);

  const std::string_view rounded(d.text.data(), static_cast<std::size_t>(end));
  const std::size_t lead = rounded.find_first_not_of('0');
  const bool zero = lead == std::string_view::npos;
  const std::string_view integer =
      zero || lead >= static_cast<std::size_t>(d.point)
          ? std::string_view(zero ? "0" : "")
          : rounded.substr(lead, static_cast<std::size_t>(d.point) - lead);
  const bool sign = double_val < 0;
  const std::size_t length = (sign ? 1 : 0) + integer.size() + (places > 0 ? 1 + places : 0);
  if (length > static_cast<std::size_t>(kMaxTextLength)) return false;

  char* p = out;
  if (sign) *p++ = '-';
  p = std::copy(integer.begin(), integer.end(), p);
  if (places > 0) {
    *p++ = '.';
    p = std::copy_n(d.text.data() + d.point, places, p);
  }
  *p = '\0';
  return true;
}

}  // namespace

void ftoa(char* dest_string, double double_val, int num_dec_pos) {
  if (std::isnan(double_val)) {
    copy_message(dest_string, "nan");
    return;
  }
  if (std::isinf(double_val)) {
    copy_message(dest_string, double_val < 0 ? "-inf" : "inf");
    return;
  }
  const int places = num_dec_pos > 0 ? num_dec_pos : 0;
  if (places < kMaxTextLength && fixed_text(dest_string, double_val, places)) return;
  std::snprintf(dest_string, kMaxTextLength + 1, "%.*e", kSignificantDigits - 1, double_val);
}
