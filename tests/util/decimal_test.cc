// The saturating 32-bit decimal parse, against strtol brought into 32 bits.
#include "util/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// strtol in the "C" locale, brought into 32 bits: what the readers of record
// numbers and stored integers used before they shared one parser.
std::int32_t strtol_clamped(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

TEST(ParseInt32, ReadsTheLeadingNumberAndSaturates) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"42", 42},
      {" \t\n\v\f\r-7", -7},
      {"+12x", 12},
      {"0012 5", 12},
      {"", 0},
      {"-", 0},
      {"x5", 0},
      {"--5", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"\xa0" "5", 0},  // codes from 128 up are no white space
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"000000000000000000000000000009", 9},
      {"99999999999999999999999999999", INT32_MAX},
      {"18446744073709551621", INT32_MAX},  // 2^64 + 5: no sum may wrap round
      {"  \t 42", 42},
      {"-99999999999999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::parse_int32(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(util::parse_int32(c.text), strtol_clamped(c.text)) << '"' << c.text << '"';
  }
}

TEST(ParseInt32, AgreesWithStrtolOnMixedTexts) {
  const std::string alphabet = "0123456789999 \t+-x.\xb0";
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(util::parse_int32(text.c_str()), strtol_clamped(text.c_str())) << '"' << text << '"';
  }
}

}  // namespace
