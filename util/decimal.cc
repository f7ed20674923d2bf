// Decimal text to 32-bit integers, saturating: the digits are summed in 64
// bits, which hold any 32-bit value and one more, and a sum past every
// 32-bit magnitude gives the largest one.
#include "util/decimal.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "util/ascii.h"

namespace util {

std::int32_t parse_int32(const char* text) {
  while (*text == ' ') ++text;  // the blanks before a number in a field, quickly
  while (is_white(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  while (*text == '0') ++text;
  // 2^31: the magnitude of INT32_MIN, one past that of INT32_MAX.
  constexpr std::uint64_t kPastLargest = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  // Up to 19 digits sum without overflow; a 20th digit makes any number too
  // large.
  constexpr int kSummedDigits = 19;
  std::uint64_t magnitude = 0;
  for (int summed = 0; is_digit(*text); ++summed, ++text) {
    if (summed == kSummedDigits) {
      magnitude = kPastLargest;
      break;
    }
    magnitude = magnitude * 10 + (static_cast<unsigned char>(*text) - unsigned{'0'});
  }
  magnitude = std::min(magnitude, kPastLargest);
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  return static_cast<std::int32_t>(std::min(magnitude, kPastLargest - 1));
}

}  // namespace util
