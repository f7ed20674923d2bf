// Decimal text to 32-bit integers, saturating: the digits are summed in 64
// bits, which hold any 32-bit value and one more, and the sum stops growing
// once it is past every 32-bit magnitude.
#include "util/decimal.h"

#include <algorithm>
#include <limits>

#include "util/ascii.h"

namespace util {

std::int32_t parse_int32(const char* text) {
  while (is_white(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // 2^31: the magnitude of INT32_MIN, one past that of INT32_MAX.
  constexpr std::int64_t kPastLargest = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; is_digit(*text); ++text) {
    magnitude = std::min(magnitude * 10 + (*text - '0'), kPastLargest);
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(std::min(magnitude, kPastLargest - 1));
}

}  // namespace util
