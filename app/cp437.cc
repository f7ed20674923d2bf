// Code page 437: one table of the upper half (the Unicode code point and, for
// a Latin letter, its ASCII base letters), from which the UTF-8 of every byte
// is worked out at compile time.
#include "app/cp437.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

struct UpperHalfChar {
  char32_t code_point;
  std::string_view letter_base;  // lower-case ASCII, empty for a non-letter
};

// Bytes 80 to FF hex, the standard IBM mapping. Only the Latin letters have a
// base: the florin sign (9F), the ordinal indicators (A6, A7), Greek letters,
// the micro sign (E6) and superscript n (FC) are symbols here.
constexpr std::array<UpperHalfChar, 128> kUpperHalf = {{
    {0x00C7, "c"},  {0x00FC, "u"},  {0x00E9, "e"},  {0x00E2, "a"},   // 80 C-cedilla u-umlaut e-acute a-circumflex
    {0x00E4, "a"},  {0x00E0, "a"},  {0x00E5, "a"},  {0x00E7, "c"},   // 84 a-umlaut a-grave a-ring c-cedilla
    {0x00EA, "e"},  {0x00EB, "e"},  {0x00E8, "e"},  {0x00EF, "i"},   // 88 e-circumflex e-umlaut e-grave i-umlaut
    {0x00EE, "i"},  {0x00EC, "i"},  {0x00C4, "a"},  {0x00C5, "a"},   // 8C i-circumflex i-grave A-umlaut A-ring
    {0x00C9, "e"},  {0x00E6, "ae"}, {0x00C6, "ae"}, {0x00F4, "o"},   // 90 E-acute ae AE o-circumflex
    {0x00F6, "o"},  {0x00F2, "o"},  {0x00FB, "u"},  {0x00F9, "u"},   // 94 o-umlaut o-grave u-circumflex u-grave
    {0x00FF, "y"},  {0x00D6, "o"},  {0x00DC, "u"},  {0x00A2, ""},    // 98 y-umlaut O-umlaut U-umlaut cent
    {0x00A3, ""},   {0x00A5, ""},   {0x20A7, ""},   {0x0192, ""},    // 9C pound yen peseta florin
    {0x00E1, "a"},  {0x00ED, "i"},  {0x00F3, "o"},  {0x00FA, "u"},   // A0 a-acute i-acute o-acute u-acute
    {0x00F1, "n"},  {0x00D1, "n"},  {0x00AA, ""},   {0x00BA, ""},    // A4 n-tilde N-tilde ordinals
    {0x00BF, ""},   {0x2310, ""},   {0x00AC, ""},   {0x00BD, ""},    // A8 inverted ? reversed not, not, 1/2
    {0x00BC, ""},   {0x00A1, ""},   {0x00AB, ""},   {0x00BB, ""},    // AC 1/4, inverted !, guillemets
    {0x2591, ""},   {0x2592, ""},   {0x2593, ""},   {0x2502, ""},    // B0 shades, box drawing from here
    {0x2524, ""},   {0x2561, ""},   {0x2562, ""},   {0x2556, ""},    // B4
    {0x2555, ""},   {0x2563, ""},   {0x2551, ""},   {0x2557, ""},    // B8
    {0x255D, ""},   {0x255C, ""},   {0x255B, ""},   {0x2510, ""},    // BC
    {0x2514, ""},   {0x2534, ""},   {0x252C, ""},   {0x251C, ""},    // C0
    {0x2500, ""},   {0x253C, ""},   {0x255E, ""},   {0x255F, ""},    // C4
    {0x255A, ""},   {0x2554, ""},   {0x2569, ""},   {0x2566, ""},    // C8
    {0x2560, ""},   {0x2550, ""},   {0x256C, ""},   {0x2567, ""},    // CC
    {0x2568, ""},   {0x2564, ""},   {0x2565, ""},   {0x2559, ""},    // D0
    {0x2558, ""},   {0x2552, ""},   {0x2553, ""},   {0x256B, ""},    // D4
    {0x256A, ""},   {0x2518, ""},   {0x250C, ""},   {0x2588, ""},    // D8 ... full block
    {0x2584, ""},   {0x258C, ""},   {0x2590, ""},   {0x2580, ""},    // DC half blocks
    {0x03B1, ""},   {0x00DF, "ss"}, {0x0393, ""},   {0x03C0, ""},    // E0 alpha, sharp s, Gamma pi
    {0x03A3, ""},   {0x03C3, ""},   {0x00B5, ""},   {0x03C4, ""},    // E4 Sigma sigma micro tau
    {0x03A6, ""},   {0x0398, ""},   {0x03A9, ""},   {0x03B4, ""},    // E8 Phi Theta Omega delta
    {0x221E, ""},   {0x03C6, ""},   {0x03B5, ""},   {0x2229, ""},    // EC infinity phi epsilon intersection
    {0x2261, ""},   {0x00B1, ""},   {0x2265, ""},   {0x2264, ""},    // F0 identical, plus-minus, >= <=
    {0x2320, ""},   {0x2321, ""},   {0x00F7, ""},   {0x2248, ""},    // F4 integral halves, divide, almost equal
    {0x00B0, ""},   {0x2219, ""},   {0x00B7, ""},   {0x221A, ""},    // F8 degree, bullet, middle dot, root
    {0x207F, ""},   {0x00B2, ""},   {0x25A0, ""},   {0x00A0, ""},    // FC superscript n, 2, square, no-break space
}};

constexpr char32_t kReplacement = 0xFFFD;

struct Utf8Char {
  std::array<char, 3> bytes{};
  std::uint8_t length = 0;
};

// Every code point here is in the basic plane: at most three bytes.
constexpr Utf8Char utf8_of(char32_t code_point) {
  Utf8Char encoded;
  const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
  if (code_point < 0x80) {
    encoded.bytes = {byte(code_point), 0, 0};
    encoded.length = 1;
  } else if (code_point < 0x800) {
    encoded.bytes = {byte(0xC0 | (code_point >> 6)), byte(0x80 | (code_point & 0x3F)), 0};
    encoded.length = 2;
  } else {
    encoded.bytes = {byte(0xE0 | (code_point >> 12)), byte(0x80 | ((code_point >> 6) & 0x3F)),
                     byte(0x80 | (code_point & 0x3F))};
    encoded.length = 3;
  }
  return encoded;
}

constexpr std::array<Utf8Char, 256> utf8_table() {
  std::array<Utf8Char, 256> table{};
  for (std::size_t byte = 0; byte < 0x80; ++byte) {
    table[byte] = utf8_of(byte < 0x20 ? kReplacement : static_cast<char32_t>(byte));
  }
  for (std::size_t position = 0; position < kUpperHalf.size(); ++position) {
    table[0x80 + position] = utf8_of(kUpperHalf[position].code_point);
  }
  return table;
}

constexpr std::array<Utf8Char, 256> kUtf8 = utf8_table();

constexpr std::string_view kAsciiLower = "abcdefghijklmnopqrstuvwxyz";

}  // namespace

void append_cp437_as_utf8(std::string_view text, std::string& out) {
  // Texts are mostly ASCII: each run of bytes that stay as they are is
  // appended at once.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80) continue;
    out.append(text.data() + run_start, i - run_start);
    const Utf8Char& encoded = kUtf8[byte];
    out.append(encoded.bytes.data(), encoded.length);
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

std::string_view cp437_letter_base(unsigned char byte) {
  if (byte >= 0x80) return kUpperHalf[byte - 0x80].letter_base;
  if (byte >= 'A' && byte <= 'Z') return kAsciiLower.substr(byte - 'A', 1);
  if (byte >= 'a' && byte <= 'z') return kAsciiLower.substr(byte - 'a', 1);
  return {};
}
