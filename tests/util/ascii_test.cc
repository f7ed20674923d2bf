// The ASCII character classes and lower case, against the C library.
#include "util/ascii.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// In the "C" locale, which a test program runs in, the C library's classes
// are ASCII's: every 8-bit code must agree with them, and codes from 128 up
// are nothing at all.
TEST(Ascii, AgreesWithTheCLocaleAndLeavesCodesFrom128Alone) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char c = static_cast<char>(code);
    const bool ascii = code < 128;
    EXPECT_EQ(util::is_digit(c), ascii && std::isdigit(code) != 0);
    EXPECT_EQ(util::is_white(c), ascii && std::isspace(code) != 0);
    EXPECT_EQ(util::to_lower_ascii(c), ascii ? static_cast<char>(std::tolower(code)) : c);
  }
}

}  // namespace
