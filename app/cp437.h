// Code page 437, the character set of the DOS board whose user file TWOFOLD
// reads: its texts as UTF-8 for the data formats, and the ASCII base letters
// of its accented letters for the folded keys.
#pragma once

#include <string>
#include <string_view>

// Appends `text`, bytes of code page 437, to `out` as UTF-8. The upper half
// follows the standard IBM mapping; bytes 20 to 7F hex are ASCII as they
// stand; control bytes below 20 hex become U+FFFD, the replacement character.
void append_cp437_as_utf8(std::string_view text, std::string& out);

// The lower-case ASCII letters a letter of code page 437 stands for: "a" for
// 'A' and for a-grave, "ss" for sharp s, "ae" for the ligature. Empty for
// anything that is not a Latin letter: digits, punctuation, Greek letters,
// currency signs, box drawing.
std::string_view cp437_letter_base(unsigned char byte);
