// Decimal text to numbers, the way the DB layer and the command line read
// record numbers, lengths and stored integers.
#pragma once

#include <cstdint>

namespace util {

// The decimal integer at the start of `text`: leading white space (util
// is_white) and one '+' or '-' accepted, reading stops at the first character
// that is not a digit, no digits give 0. A value beyond 32 bits gives the
// nearest 32-bit one (INT32_MIN or INT32_MAX). REQUIRES: `text` is
// zero-terminated.
std::int32_t parse_int32(const char* text);

}  // namespace util
