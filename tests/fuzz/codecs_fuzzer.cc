// The packed codecs as round trips, each writing into a buffer of exactly the
// size its contract gives, so that the address sanitizer sees one byte too
// many: what is packed comes back, and numeric text keeps its shape.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/convert/codecs.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kTarget = "codecs";
constexpr std::size_t kWorkBuffer = 80;  // the record conversions' buffers
constexpr const char kAlphabet[] = " -.0123456789";

using fuzz_support::Bytes;
using fuzz_support::expect;

// A text of at most `limit` characters made of the input's bytes.
std::string text_from(Bytes input, std::size_t limit, auto map) {
  std::string text;
  for (std::size_t i = 0; i < input.size() && text.size() < limit; ++i) text += map(input[i]);
  return text;
}

void packed_decimal_round_trip(Bytes input) {
  // The alphabet has 13 characters, so the remainder picks one for any byte: 14 % 13 is 1, the
  // minus.
  const std::string text = text_from(input, kWorkBuffer - 2, [](std::uint8_t b) { return kAlphabet[b % 13]; });
  // Two characters share a byte and an odd last one takes a byte of its own: for "123", (3 + 1) /
  // 2 gives 2.
  const std::size_t packed_size = (text.size() + 1) / 2;
  std::vector<char> packed(packed_size + 1);
  packfld(packed.data(), text.c_str());
  expect(std::strlen(packed.data()) == packed_size, kTarget, "packed decimal holds no zero byte");
  std::vector<char> unpacked(2 * packed_size + 1);
  unpckfld(unpacked.data(), packed.data());
  // The half byte left over by an odd text unpacks as a blank: "123" comes back as "123 ", an
  // empty text as itself.
  const std::string expected = text.size() % 2 == 0 ? text : text + ' ';
  expect(unpacked.data() == expected, kTarget, "packed decimal comes back, odd texts with a blank");
}

void packed_byte_round_trip(Bytes input) {
  for (const std::uint8_t byte : input.first(std::min<std::size_t>(input.size(), 16))) {
    char high = 0;
    char low = 0;
    unpack2(&high, &low, byte);
    // Each half of the byte must be one of 13 codes, 1 to 13. 0x1D qualifies; 0x10 does not,
    // because its low half is 0, and is unpacked without a check on the result.
    const bool in_alphabet = (byte >> 4) >= 1 && (byte >> 4) <= 13 && (byte & 15) >= 1 && (byte & 15) <= 13;
    if (in_alphabet) expect(pack2(high, low) == byte, kTarget, "an alphabet byte packs back to itself");
  }
}

void packed_characters_round_trip(Bytes input) {
  if (input.empty()) return;
  const std::string text = text_from(input.subspan(1), kWorkBuffer - 2, [](std::uint8_t b) {
    return static_cast<char>(b);
  });
  const int len = static_cast<int>(text.size());
  if (len == 0) return;
  // The character after the text gives the spare bits; a zero byte none.
  std::string source = text + static_cast<char>(input[0] & 1 ? input[0] : 0);
  // Seven bits a character, rounded up to whole bytes: 3 characters make 21 bits and 3 bytes with
  // 3 bits to spare, 8 characters make 56 bits and exactly 7 bytes.
  const std::size_t packed_size = (7 * static_cast<std::size_t>(len) + 7) / 8;
  std::vector<char> packed(packed_size + 1);
  packfch(packed.data(), source.c_str(), len);
  expect(packed[packed_size] == '\0', kTarget, "packed characters end with a zero byte");
  // At a multiple of 8 characters no bits are spare and one byte behind the text is enough;
  // otherwise the spare bits get a place at index len as well.
  std::vector<char> unpacked(static_cast<std::size_t>(len) + (len % 8 == 0 ? 1 : 2));
  unpckfch(unpacked.data(), packed.data(), len);
  for (int i = 0; i < len; ++i) {
    expect(unpacked[static_cast<std::size_t>(i)] == (text[static_cast<std::size_t>(i)] & 0x7F), kTarget,
           "packed characters come back without bit 7");
  }
  if (source[static_cast<std::size_t>(len)] == '\0') {
    expect(unpacked[static_cast<std::size_t>(len)] == '\0', kTarget, "zero spare bits give a zero byte");
  }
}

void bit_flags_round_trip(Bytes input) {
  for (const std::uint8_t byte : input.first(std::min<std::size_t>(input.size(), 8))) {
    std::vector<char> text(9);
    bit8tost(text.data(), byte);
    // The length is tested first, so sttobit8 only sees a text of 8 characters.
    expect(std::strlen(text.data()) == 8 && sttobit8(text.data()) == byte, kTarget,
           "a flags byte comes back from its text");
  }
}

bool digits_only(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Numeric text of any bytes: the code decides the shape of the result.
void numeric_text(Bytes input) {
  if (input.size() < 2) return;
  const int dest_len = input[0] % kWorkBuffer;
  const auto num_dec_pos = static_cast<std::int8_t>(input[1] % 10);
  const std::string text = text_from(input.subspan(2), kWorkBuffer - 1, [](std::uint8_t b) {
    return static_cast<char>(b);
  });
  std::vector<char> shifted(static_cast<std::size_t>(dest_len) + 1);
  std::vector<char> message(40, 'x');
  const int result = rghtshft(text.c_str(), static_cast<int>(text.size()), dest_len, num_dec_pos,
                              shifted.data(), message.data());
  expect(result >= 0 && result <= 3, kTarget, "rghtshft gives 0 to 3");
  // Result 2 leaves the text empty whatever the width, so it must not reach the length check
  // below.
  if (result == 2) {
    expect(shifted[0] == '\0', kTarget, "a number too big leaves an empty text");
    return;
  }
  expect(std::strlen(shifted.data()) == static_cast<std::size_t>(dest_len), kTarget,
         "numeric text is exactly dest_len characters");
  if (result == 0 && dest_len > 0) {
    expect(digits_only(shifted.data() + (shifted[0] == '-' ? 1 : 0)), kTarget,
           "accepted numeric text is digits behind an optional minus");
  }
}

// A double of the input's bytes as decimal text, read back within half a unit
// of its last place while the digits are exact.
void decimal_text(Bytes input) {
  if (input.size() < 9) return;
  double value = 0;
  // The eight bytes may form any double, also NaN, an infinity or a negative zero; copying avoids
  // reading the input through a misaligned pointer.
  std::memcpy(&value, input.data(), sizeof value);
  const int places = input[8] % 10;
  std::vector<char> text(kWorkBuffer);
  ftoa(text.data(), value, places);
  // strnlen stops at the buffer's end, so a missing zero byte breaks the property instead of being
  // read past.
  expect(strnlen(text.data(), text.size()) < text.size(), kTarget, "ftoa ends within 80 bytes");
  // With 2 places -0.001 must still show its minus; a negative zero and NaN are not below zero and
  // must show none.
  expect((text[0] == '-') == (value < 0), kTarget,
         "ftoa's text has a minus exactly when the value is below zero, also when it rounds to 0");
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) return;
  const double back = std::strtod(text.data(), nullptr);
  const double unit = std::pow(10.0, -places);
  // Half a unit is the rounding itself, the second term the precision of a double: at 2 places a
  // value near 1 may be off by 0.005, one near 1e14 by about 0.1 more.
  expect(std::fabs(back - value) <= unit / 2 + std::fabs(value) * 1e-15, kTarget,
         "ftoa's text reads back as the value rounded to its places");
}

}  // namespace

int fuzz_codecs(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  // Each check gets its own copy of the view, so all of them read the same input from its first
  // byte.
  packed_decimal_round_trip(input);
  packed_byte_round_trip(input);
  packed_characters_round_trip(input);
  bit_flags_round_trip(input);
  numeric_text(input);
  decimal_text(input);
  return 0;
}

TWOFOLD_FUZZ_TARGET(fuzz_codecs)
