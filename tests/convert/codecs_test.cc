// The field codecs: packed decimal and packed characters bit for bit and as
// round trips, bit flags, rghtshft's checks in order, and ftoa's rounding.
#include "db/convert/codecs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/guarded_buffer.h"

namespace {

constexpr char kGuard = '\x5a';

using Guarded = testing_support::GuardedBuffer<200, kGuard>;

std::string hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%s%02X", out.empty() ? "" : " ", b);
    out += two;
  }
  return out;
}

TEST(PackedDecimal, PacksBitForBitAndDecodes) {
  struct Case {
    const char* text;
    const char* packed;
    const char* decoded;
  };
  const Case cases[] = {
      {"001250", "44 56 94", "001250"},
      {"-0001234", "24 44 56 78", "-0001234"},
      {"12345", "56 78 91", "12345 "},
      {"911231", "D5 56 75", "911231"},
      {"1.5", "53 91", "1.5 "},
      {" -", "12", " -"},
      {"", "", ""},
      {"A", "51", "1 "},    // outside the alphabet, first: only its low 4 bits survive
      {"0A", "55", "11"},   // second: the whole code (15 hex) is OR-ed in
      {"9\xff", "D3", "9."},  // FF - 44 = D3: its high bits fall into the first nibble
  };
  for (const Case& c : cases) {
    Guarded packed;
    packfld(packed.data(), c.text);
    const std::size_t n = std::strlen(c.text);
    const std::size_t bytes = (n + 1) / 2;
    EXPECT_EQ(packed.written(), bytes + 1) << c.text;
    EXPECT_EQ(packed.bytes[bytes], '\0') << c.text;
    EXPECT_EQ(hex(packed.first(bytes)), c.packed) << c.text;

    Guarded decoded;
    unpckfld(decoded.data(), packed.data());
    EXPECT_STREQ(decoded.data(), c.decoded) << c.text;
    EXPECT_EQ(decoded.written(), 2 * bytes + 1) << c.text;
  }
}

TEST(PackedDecimal, UnpacksEveryNibble) {
  struct Case {
    std::uint8_t byte;
    char high;
    char low;
  };
  const Case cases[] = {
      {0x1F, ' ', ';'}, {0x40, '0', ','}, {0xE2, ':', '-'}, {0x3D, '.', '9'}, {0x00, ',', ','},
  };
  for (const Case& c : cases) {
    char high = 0;
    char low = 0;
    unpack2(&high, &low, c.byte);
    EXPECT_EQ(high, c.high) << int{c.byte};
    EXPECT_EQ(low, c.low) << int{c.byte};
  }
  EXPECT_EQ(pack2('0', ' '), 0x41);
  EXPECT_EQ(pack2('-', '9'), 0x2D);
}

TEST(PackedDecimal, RandomAlphabetTextsRoundTrip) {
  static const char kAlphabet[] = " -.0123456789";
  std::mt19937 random(20261222);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 60, ' ');
    for (char& c : text) c = kAlphabet[random() % 13];
    Guarded packed;
    packfld(packed.data(), text.c_str());
    const std::size_t bytes = (text.size() + 1) / 2;
    ASSERT_EQ(std::strlen(packed.data()), bytes) << text;  // no alphabet byte is zero
    Guarded decoded;
    unpckfld(decoded.data(), packed.data());
    ASSERT_EQ(std::string(decoded.data()), text + (text.size() % 2 ? " " : "")) << text;
  }
}

// The packed-character bit stream built the plain way: 7-bit codes, most
// significant bit first, the last byte's spare bits from the character after.
std::string reference_packed_chars(const std::string& source, int len) {
  std::vector<int> bits;
  for (int i = 0; i < len; ++i)
    for (int b = 6; b >= 0; --b) bits.push_back((source[i] >> b) & 1);
  for (int b = 6; bits.size() % 8 != 0; --b) bits.push_back((source[len] >> b) & 1);
  std::string out;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (std::size_t j = 0; j < 8; ++j) byte = byte << 1 | bits[i + j];
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

TEST(PackedChars, PacksBitForBit) {
  struct Case {
    std::string source;  // the text and the character after it
    int len;
    const char* packed;
  };
  const Case cases[] = {
      {"ABCDEFGH", 8, "83 0A 1C 48 B1 A3 C8"},
      {"AB      ", 8, "83 09 02 04 08 10 20"},
      {std::string("ABC\0", 4), 3, "83 0A 18"},
      {"ABCZ", 3, "83 0A 1D"},  // spare bits from the character after the text
      {std::string("A\0", 2), 1, "82"},
      {"\xc1\xc2", 1, "83"},  // bit 7 is dropped
      {std::string("ABCDEFGHI\0", 10), 9, "83 0A 1C 48 B1 A3 C8 92"},
      {"x", 0, ""},
  };
  for (const Case& c : cases) {
    Guarded packed;
    packfch(packed.data(), c.source.data(), c.len);
    const auto bytes = static_cast<std::size_t>((7 * c.len + 7) / 8);
    EXPECT_EQ(packed.written(), bytes + 1) << c.source;
    EXPECT_EQ(packed.bytes[bytes], '\0') << c.source;
    EXPECT_EQ(hex(packed.first(bytes)), c.packed) << c.source;
  }
}

TEST(PackedChars, UnpacksTheLettersAToH) {
  const unsigned char bytes[] = {0x83, 0x0A, 0x1C, 0x48, 0xB1, 0xA3, 0xC8, 0x00};
  Guarded decoded;
  unpckfch(decoded.data(), reinterpret_cast<const char*>(bytes), 8);
  EXPECT_STREQ(decoded.data(), "ABCDEFGH");
  EXPECT_EQ(decoded.written(), 9u);

  Guarded none;
  unpckfch(none.data(), reinterpret_cast<const char*>(bytes), 0);
  EXPECT_EQ(none.written(), 1u);
  EXPECT_EQ(none.bytes[0], '\0');
}

TEST(PackedChars, RandomTextsMatchTheBitStreamAndRoundTrip) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const int len = static_cast<int>(random() % 90);
    std::string source(static_cast<std::size_t>(len) + 1, '\0');
    for (char& c : source) c = static_cast<char>(random() % 256);
    if (round % 4 == 0) source[static_cast<std::size_t>(len)] = '\0';

    Guarded packed;
    packfch(packed.data(), source.data(), len);
    const auto bytes = static_cast<std::size_t>((7 * len + 7) / 8);
    ASSERT_EQ(packed.first(bytes), reference_packed_chars(source, len)) << "len " << len;
    ASSERT_EQ(packed.bytes[bytes], '\0');
    ASSERT_LE(packed.written(), bytes + 1);

    Guarded decoded;
    unpckfch(decoded.data(), packed.data(), len);
    const bool full_groups = len % 8 == 0;
    ASSERT_LE(decoded.written(), static_cast<std::size_t>(len) + (full_groups ? 1 : 2));
    for (int i = 0; i < len; ++i)
      ASSERT_EQ(decoded.bytes[static_cast<std::size_t>(i)], source[static_cast<std::size_t>(i)] & 0x7F)
          << "len " << len << " at " << i;
    const auto n = static_cast<std::size_t>(len);
    if (full_groups) {
      ASSERT_EQ(decoded.bytes[n], '\0');
    } else {
      const int spare_bits = len % 8;  // the top bits of the next 7-bit code
      const int spare_mask = 0x7F & ~((1 << (7 - spare_bits)) - 1);
      ASSERT_EQ(decoded.bytes[n], source[n] & spare_mask) << "len " << len;
      ASSERT_EQ(decoded.bytes[n + 1], '\0');
    }
  }
}

TEST(PackedChars, PackchAndUnpackchOnOneByte) {
  // Step k = 2 of a group: 'C' shifted left by 3, the top 4 bits of 'D'.
  EXPECT_EQ(packch('C', 0, 4, 'D', 4, 6), 0x1C);
  EXPECT_EQ(packch(0xFF, 3, 7, 0xFF, 0, 3), 0xFF);  // F8 | 0F
  EXPECT_EQ(packch(0xFF, 0, 3, 0xF0, 2, 7), 0xFC);  // F0 | 3C
  char completed = 0x40;
  char started = 0x7F;
  unpackch(0x1C, &completed, &started, 3);
  EXPECT_EQ(completed, 0x43);
  EXPECT_EQ(started, 0x40);  // the low 3 bits of 1C become the top of the next code
}

TEST(BitFlags, BothWays) {
  struct Case {
    std::uint8_t byte;
    const char* text;
  };
  const Case cases[] = {{0xA5, "10100101"}, {0x00, "00000000"}, {0xFF, "11111111"}, {0x01, "00000001"}};
  for (const Case& c : cases) {
    Guarded text;
    bit8tost(text.data(), c.byte);
    EXPECT_STREQ(text.data(), c.text);
    EXPECT_EQ(text.written(), 9u);
    EXPECT_EQ(sttobit8(c.text), c.byte) << c.text;
  }
  struct Flags {
    std::string text;
    std::uint8_t byte;
  };
  const Flags flags[] = {
      {"yNnY0000", 0x90},
      {"yYyYyYyY", 0xFF},
      {"x-n 2Yab", 0x04},
      {std::string("1\0\0\0\0\0\0Y", 8), 0x81},  // all eight positions are read
  };
  for (const Flags& f : flags) EXPECT_EQ(sttobit8(f.text.data()), f.byte) << f.text;
  for (int b = 0; b < 256; ++b) {
    char text[9];
    bit8tost(text, static_cast<std::uint8_t>(b));
    EXPECT_EQ(sttobit8(text), b);
  }
}

TEST(Rghtshft, ShiftsChecksAndReportsInOrder) {
  struct Case {
    std::string text;
    int source_len;  // -1: the text's length
    int dest_len;
    int decimals;
    const char* expected;
    int code;
  };
  const Case cases[] = {
      {"1250", -1, 8, 0, "00001250", 0},
      {"12.5", -1, 8, 2, "00001250", 0},
      {"-1234", -1, 8, 0, "-0001234", 0},
      {"  12", -1, 8, 0, "00000000", 0},
      {"12.345", -1, 8, 2, "00001234", 3},
      {"12.5", -1, 6, 0, "000012", 3},
      {"12.", -1, 6, 0, "000012", 0},
      {"123456789", -1, 8, 0, "", 2},
      {"12345a789", -1, 8, 0, "", 2},
      {"1234567", -1, 8, 2, "", 2},
      {"-1234567", -1, 8, 0, "-1234567", 0},
      {"5-", -1, 4, 0, "-050", 0},
      {"12a4", -1, 8, 0, "000012a4", 1},
      {"1.2x", -1, 8, 3, "000012x0", 1},
      {"1a.2345", -1, 6, 2, "001a23", 1},  // non-numeric decides before the decimals
      {"7 9", -1, 4, 0, "0007", 0},        // a blank ends the number
      {"3.14159", 4, 8, 3, "00003140", 0},  // source_len bounds the decimals
      {"12.5", 3, 6, 0, "000012", 0},       // and what follows the point
      {"", -1, 5, 1, "00000", 0},
      {".25", -1, 5, 2, "00025", 0},
      {"42", -1, 4, -3, "0042", 0},  // negative decimals count as none
      {"1", -1, 0, 0, "", 2},
  };
  for (const Case& c : cases) {
    const int source_len = c.source_len < 0 ? static_cast<int>(c.text.size()) : c.source_len;
    Guarded out;
    Guarded message;
    const int code = rghtshft(c.text.c_str(), source_len, c.dest_len,
                              static_cast<std::int8_t>(c.decimals), out.data(), message.data());
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_STREQ(out.data(), c.expected) << c.text;
    EXPECT_LE(out.written(), static_cast<std::size_t>(c.dest_len) + 1) << c.text;
    const char* messages[] = {nullptr, "This field must be numeric", "Number is too big",
                              "Too many digits after the decimal point"};
    if (code == 0) {
      EXPECT_EQ(message.written(), 0u) << c.text;
    } else if (code > 0 && code < 4) {
      EXPECT_STREQ(message.data(), messages[code]) << c.text;
      EXPECT_LE(message.written(), 40u);
    }
  }
}

struct FtoaCase {
  double value;
  int places;
  const char* expected;
};

void expect_ftoa(const std::vector<FtoaCase>& cases) {
  for (const FtoaCase& c : cases) {
    Guarded out;
    ftoa(out.data(), c.value, c.places);
    EXPECT_STREQ(out.data(), c.expected) << c.value << " with " << c.places;
    EXPECT_LE(out.written(), 80u);
  }
}

TEST(Ftoa, RoundsToNearestWithTheDecimalPlaces) {
  expect_ftoa({
      {123.456, 2, "123.46"},
      {0.5, 2, ".50"},
      {-0.05, 2, "-.05"},
      {0.0, 2, "0.00"},
      {7.0, 0, "7"},
      {0.006, 2, ".01"},
      {0.004, 2, "0.00"},
      {-0.004, 2, "-0.00"},  // rounds to zero, still negative
      {-0.4, 0, "-0"},
      {-0.0, 0, "0"},  // negative zero is not below zero
      {-0.0, 2, "0.00"},
      {0.7, 0, "1"},
      {0.125, 2, ".13"},  // exact half: away from zero
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.375, 2, ".38"},
      {1.005, 2, "1.00"},     // stored just below 1.005
      {2.675, 2, "2.67"},     // stored just below 2.675
      {99.995, 2, "100.00"},  // stored just above 99.995
      {-1234.5678, 3, "-1234.568"},
      {0.001, 5, ".00100"},
      {1e-300, 3, "0.000"},
      {std::numeric_limits<double>::denorm_min(), 1, "0.0"},
      {1e-70, 71, ".00000000000000000000000000000000000000000000000000000000000000000000010"},
      {5, -2, "5"},
      {1.0 / 3.0, 20, ".33333333333333331500"},  // 18 significant digits
      {123456789012345678901.0, 1, "123456789012345684000.0"},
      {1e20, 0, "100000000000000000000"},
      {0.9999999999999999, 2, "1.00"},
  });
}

TEST(Ftoa, AgreesWithTheLibraryAwayFromHalves) {
  // Random values are never exact halves, so the C library's rounding must
  // agree; only the form of a zero integer part differs (no digit before the
  // point), except in a rounded zero, which keeps its 0 and its sign.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> values(-2e6, 2e6);
  for (int round = 0; round < 5000; ++round) {
    const double value = values(random) / static_cast<double>(1 << (round % 24));
    const int places = static_cast<int>(random() % 8);
    char library[80];
    std::snprintf(library, sizeof library, "%.*f", places, value);
    std::string expected = library;
    const bool rounded_zero = expected.find_first_not_of("-0.") == std::string::npos;
    if (const std::size_t digit = expected[0] == '-' ? 1 : 0;
        !rounded_zero && expected.compare(digit, 2, "0.") == 0) {
      expected.erase(digit, 1);  // no digit before the point below 1
    }
    char text[80];
    ftoa(text, value, places);
    ASSERT_EQ(std::string(text), expected) << library;
  }
}

TEST(Ftoa, StaysBoundedForHugeAndNonFiniteValues) {
  expect_ftoa({
      {1e300, 2, "1.00000000000000005e+300"},
      {-1e300, 0, "-1.00000000000000005e+300"},
      {1.5, 100, "1.50000000000000000e+00"},
      {std::numeric_limits<double>::max(), 10, "1.79769313486231571e+308"},
      {std::nan(""), 2, "nan"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  });
  // Fixed text up to 79 characters; beyond, the exponent form.
  for (int places = 66; places < 74; ++places) {
    Guarded out;
    ftoa(out.data(), -12345678.0, places);
    if (10 + places <= 79) {
      EXPECT_EQ(std::string(out.data()), "-12345678." + std::string(static_cast<std::size_t>(places), '0'));
    } else {
      EXPECT_STREQ(out.data(), "-1.23456780000000000e+07") << places;
    }
    EXPECT_LE(out.written(), 80u) << places;
  }
  Guarded widest;
  ftoa(widest.data(), 1.0e78, 0);  // 79 digits, the 18th rounded up
  EXPECT_EQ(std::string(widest.data()), "100000000000000001" + std::string(61, '0'));
  Guarded too_wide;
  ftoa(too_wide.data(), -1.0e78, 0);  // the sign makes it 80
  EXPECT_STREQ(too_wide.data(), "-1.00000000000000001e+78");
}

}  // namespace
