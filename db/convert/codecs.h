// The field codecs: packed decimal, packed characters, bit flags and numeric
// text. The packed forms are stored in the database records, so they are a
// file format, given bit by bit in the comments of codecs.cc. Stateless; no
// codec writes past the "bytes written" its comment gives.
#pragma once

#include <cstdint>

// Packs two characters of the 13-character numeric alphabet into one byte,
// `digit_1` in the high nibble.
std::uint8_t pack2(char digit_1, char digit_2);

// Unpacks one byte into two characters, the high nibble's first.
void unpack2(char* digit_1, char* digit_2, std::uint8_t packed_digit);

// Packs zero-terminated `string1` (n characters) into `string2`:
// ceil(n/2) bytes and a zero byte.
void packfld(char* string2, const char* string1);

// Unpacks bytes up to the first zero byte: 2 characters a byte and a zero byte.
void unpckfld(char* string2, const char* string1);

// One packed-character byte from the bits of two characters.
std::uint8_t packch(std::uint8_t byte1, int byte1_start, int byte1_end, std::uint8_t byte2,
                    int byte2_start, int byte2_end);

// Spreads one packed byte over the character being completed and the next.
void unpackch(std::uint8_t old_byte, char* new_byte1, char* new_byte2, int start1);

// Packs `len` characters of `s1` (which must hold len + 1) into `s2`:
// ceil(7*len/8) bytes and a zero byte.
void packfch(char* s2, const char* s1, int len);

// Unpacks `len` characters from `s1` into `s2`: len + 2 bytes written
// (len + 1 when len is a multiple of 8).
void unpckfch(char* s2, const char* s1, int len);

// The eight flags of `byte` as '1'/'0', bit 7 first, and a zero byte: 9 bytes.
void bit8tost(char* bit_string, std::uint8_t byte);

// The flags byte of 8 flag characters ('1', 'y', 'Y' set a bit).
std::uint8_t sttobit8(const char* bit_string);

// Right-justified, zero-filled digit text of `dest_len` characters with
// `num_dec_pos` implied decimals, into `string2` (dest_len + 1 bytes).
// 0 fine; 2 "Number is too big"; 1 "This field must be numeric";
// 3 "Too many digits after the decimal point" (message into err_msg, at most
// 40 bytes).
int rghtshft(const char* string1, int source_len, int dest_len, std::int8_t num_dec_pos,
             char* string2, char* err_msg);

// `double_val` rounded to `num_dec_pos` places as text (no digit before the
// point for magnitudes below 1). At most 18 significant digits.
void ftoa(char* dest_string, double double_val, int num_dec_pos);
