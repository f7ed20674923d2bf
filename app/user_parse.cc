// One user's fields from the bytes of the user file, in the order and with
// the end-of-file rules of a byte-by-byte reader: a field that the file cuts
// short gets what the end of the file gives, and a text runs to its zero byte
// wherever that lies. Layout: app/user_file_layout.h.
#include "app/user_parse.h"

#include <charconv>
#include <cstring>

#include "app/user_file_layout.h"
#include "app/userdata.h"
#include "util/ascii.h"
#include "util/little_endian.h"

namespace {

using namespace user_file;

// Up to 50 characters, ended by a zero byte or the end of the file.
void read_user_id(UserFileBytes& bytes, std::uint64_t base, char (&userid)[51]) {
  if (const unsigned char* held = bytes.held_at(base + kUserIdAt, kUserIdLength)) {
    const auto* zero = static_cast<const unsigned char*>(std::memchr(held, 0, kUserIdLength));
    std::memcpy(userid, held, kUserIdLength);
    userid[zero != nullptr ? static_cast<std::size_t>(zero - held) : kUserIdLength] = '\0';
    return;
  }
  std::size_t stored = 0;
  for (; stored < kUserIdLength; ++stored) {
    const int c = bytes.byte(base + kUserIdAt + stored);
    if (c == kEndOfFile || c == 0) break;
    userid[stored] = static_cast<char>(c);
  }
  userid[stored] = '\0';
}

void read_password(UserFileBytes& bytes, std::uint64_t base, char (&password)[11]) {
  password[kPasswordLength] = '\0';
  if (const unsigned char* held = bytes.held_at(base + kPasswordAt, kPasswordLength)) {
    std::memcpy(password, held, kPasswordLength);
    return;
  }
  for (std::size_t i = 0; i < kPasswordLength; ++i) {
    const int c = bytes.byte(base + kPasswordAt + i);
    password[i] = c == kEndOfFile ? '\0' : static_cast<char>(c);
  }
}

std::int32_t read_times_on(UserFileBytes& bytes, std::uint64_t base) {
  unsigned char pair[2];
  for (std::size_t i = 0; i < 2; ++i) pair[i] = static_cast<unsigned char>(bytes.byte(base + kTimesOnAt + i));
  return static_cast<std::int16_t>(decode_le16(pair));
}

// Two characters of the date from one byte: its decimal value right-justified
// to two places (the end of the file gives "-1", a value of 100 or more its
// first two digits).
void date_pair(int byte, char* out) {
  if (byte >= 0 && byte < 100) {  // what rghtshf3 makes of them, at once
    out[0] = static_cast<char>('0' + byte / 10);
    out[1] = static_cast<char>('0' + byte % 10);
    return;
  }
  char text[30];
  *std::to_chars(text, text + sizeof text - 1, byte).ptr = '\0';
  rghtshf3(text, 2);
  out[0] = text[0];
  out[1] = text[1];
}

// Month, day, year in the file; year, month, day in last_on.
void read_last_on(UserFileBytes& bytes, std::uint64_t base, char (&last_on)[7]) {
  const int month = bytes.byte(base + kLastOnAt);
  const int day = bytes.byte(base + kLastOnAt + 1);
  const int year = bytes.byte(base + kLastOnAt + 2);
  date_pair(year, &last_on[0]);
  date_pair(month, &last_on[2]);
  date_pair(day, &last_on[4]);
  last_on[6] = '\0';
}

// The seven texts, one after the other; at the end of the file the text
// being read ends, and every text after it is empty.
void read_address_texts(UserFileBytes& bytes, std::uint64_t base, USERS* users) {
  std::uint64_t position = base + kTextsAt;
  bool file_ended = false;
  const auto next = [&](auto& field) {
    if (file_ended) {
      field[0] = '\0';
      return;
    }
    const TextEnd end = bytes.text(position, field);
    file_ended = !end.zero;
    position = end.end + 1;
  };
  static_assert(kTextCount == 7);
  next(users->u_address1);
  next(users->u_address2);
  next(users->u_city);
  next(users->u_state);
  next(users->u_zip);
  next(users->u_phone);
  next(users->u_name);
}

// 216-555-1234 from any writing of ten digits, or of seven digits behind the
// operator's area code; any other number stays as it was read.
void normalise_phone(char (&phone)[16], const char* area_code) {
  char digits[sizeof phone + 3] = {};
  std::size_t count = 0;
  for (const char* c = phone; *c != '\0'; ++c) {
    if (util::is_digit(*c)) digits[count++] = *c;
  }
  if (count == 7) {
    const std::size_t prefix = strnlen(area_code, 3);
    std::memmove(digits + prefix, digits, count);
    std::memcpy(digits, area_code, prefix);
    count += prefix;
  }
  if (count != 10) return;
  std::memcpy(phone, digits, 3);
  phone[3] = '-';
  std::memcpy(phone + 4, digits + 3, 3);
  phone[7] = '-';
  std::memcpy(phone + 8, digits + 6, 4);
  phone[12] = '\0';
}

void pad_user_id(char (&userid)[51]) {
  const std::size_t length = std::strlen(userid);
  std::memset(userid + length, ' ', kUserIdLength - length);
  userid[kUserIdLength] = '\0';
}

// Text `index` of the seven alone: the texts before it are passed, not
// read. Empty when one of them ends at the end of the file, as when all
// seven are read.
template <std::size_t N>
void read_one_text(UserFileBytes& bytes, std::uint64_t base, std::size_t index, char (&field)[N]) {
  std::uint64_t position = base + kTextsAt;
  for (std::size_t passed = 0; passed < index; ++passed) {
    const TextEnd end = bytes.text_end(position);
    if (!end.zero) {
      field[0] = '\0';
      return;
    }
    position = end.end + 1;
  }
  bytes.text(position, field);
}

// The flag byte: -1 where there are no more users, else 0 with the deleted
// flag set.
int read_flag(UserFileBytes& bytes, std::uint64_t base, USERS* users) {
  const int flag = bytes.byte(base + kFlagAt);
  if (flag == kEndOfFile || (static_cast<unsigned>(flag) & kEndOfUsers) != 0) return -1;
  users->deletedflg = (static_cast<unsigned>(flag) & kDeletedUser) != 0 ? 'y' : 'n';
  return 0;
}

}  // namespace

int parse_user(UserFileBytes& bytes, std::uint64_t base, USERS* users, const char* area_code) {
  if (bytes.byte(base) == kEndOfFile) return -1;
  read_user_id(bytes, base, users->u_userid);
  read_password(bytes, base, users->u_password);
  users->sec_level = bytes.byte(base + kSecLevelAt);
  users->times_on = read_times_on(bytes, base);
  if (read_flag(bytes, base, users) != 0) return -1;
  read_last_on(bytes, base, users->last_on);
  read_address_texts(bytes, base, users);
  normalise_phone(users->u_phone, area_code);
  pad_user_id(users->u_userid);
  return 0;
}

int parse_load_fields(UserFileBytes& bytes, std::uint64_t base, ItemField field, bool with_userid,
                      USERS* users, const char* area_code) {
  if (bytes.byte(base) == kEndOfFile || read_flag(bytes, base, users) != 0) return -1;
  if (users->deletedflg == 'y') return 0;
  if (with_userid) {
    read_user_id(bytes, base, users->u_userid);
    pad_user_id(users->u_userid);
  }
  switch (field) {
    case ItemField::kPassword:
      read_password(bytes, base, users->u_password);
      break;
    case ItemField::kPhone:
      read_one_text(bytes, base, kPhoneText, users->u_phone);
      normalise_phone(users->u_phone, area_code);
      break;
    case ItemField::kAddress1:
      read_one_text(bytes, base, kAddress1Text, users->u_address1);
      break;
    case ItemField::kName:
      read_one_text(bytes, base, kNameText, users->u_name);
      break;
  }
  return 0;
}
