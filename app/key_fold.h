// Folded keys: the forms in which the same person typed twice ("JOHN SMITH"
// and "Smith, John", "12 Main Street" and "12 main st.") gets one key. Each
// fold writes a zero-ended text into `key`, cut to key.size() - 1 characters
// (the width of the key record's text); REQUIRES: key is not empty. A fold
// that leaves nothing writes the empty key, which the scan never reports.
#pragma once

#include <span>
#include <string_view>

enum class Fingerprint { kName, kAddress };

// The fingerprint of a real name or an address: code page 437 letters to
// their lower-case ASCII base letters, every other character that is not a
// digit to a blank, the words (for an address each in its short form:
// "street" to "st", "north" to "n", ...) sorted, repeats dropped, and joined
// by one blank. The first 255 bytes of `text` are looked at; the user file's
// texts hold at most 40.
void fold_fingerprint(std::string_view text, Fingerprint kind, std::span<char> key);

// A phone number, as the user log reader normalised it, reduced to its
// digits: eleven digits beginning with 1 lose the 1, seven digits get the
// digits of `area_code` in front. No digits give the empty key.
void fold_phone(std::string_view phone, std::string_view area_code, std::span<char> key);

// The password with its ASCII letters upper-cased, to be hashed in place of
// the password itself, so that passwords that differ only in case pair. The
// result is a password in the clear: the caller hashes it and wipes `folded`.
void fold_password(std::string_view password, std::span<char> folded);
