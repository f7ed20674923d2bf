// Character classes and case of 8-bit characters, by ASCII alone: whatever
// the locale, a code from 128 up is never a digit, white space or a letter,
// and keeps its case.
#pragma once

namespace util {

// '0' to '9' only.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 'A' to 'Z' as 'a' to 'z'; every other character as it is.
constexpr char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// 'a' to 'z' as 'A' to 'Z'; every other character as it is.
constexpr char to_upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace util
