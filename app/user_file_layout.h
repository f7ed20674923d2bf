// The USERLOG.BBS record as the BBS writes it: one user in a fixed 512-byte
// record, record r from byte r * 512 on. Offsets count from the record's
// first byte; bytes not named here are not read.
#pragma once

#include <cstddef>

namespace user_file {

inline constexpr std::size_t kRecordSize = 512;

inline constexpr std::size_t kUserIdAt = 0;     // zero-ended text
inline constexpr std::size_t kUserIdLength = 50;
inline constexpr std::size_t kPasswordAt = 50;  // up to its first zero byte
inline constexpr std::size_t kPasswordLength = 8;
inline constexpr std::size_t kSecLevelAt = 58;  // one unsigned byte
inline constexpr std::size_t kTimesOnAt = 67;   // 16-bit signed, low byte first
inline constexpr std::size_t kFlagAt = 72;
inline constexpr unsigned kEndOfUsers = 0x80;   // flag bit: no users from here on
inline constexpr unsigned kDeletedUser = 0x40;  // flag bit: a deleted user
// Last-on date, three binary bytes: month, day, year.
inline constexpr std::size_t kLastOnAt = 74;
inline constexpr std::size_t kLastOnLength = 3;
// Seven zero-ended texts, one straight after the other, in this order:
// address 1, address 2, city, state, zip, phone, real name. A text may run
// past the record's end into the bytes after it.
inline constexpr std::size_t kTextsAt = 256;
inline constexpr std::size_t kTextCount = 7;
inline constexpr std::size_t kAddress1Text = 0;
inline constexpr std::size_t kPhoneText = 5;
inline constexpr std::size_t kNameText = 6;

}  // namespace user_file

// The field of a user that one item keys on, for a reading of that field
// alone.
enum class ItemField { kPassword, kPhone, kAddress1, kName };
