// The user log reader. USERLOG.BBS record layout (offsets from the record's
// first byte; record r starts at r * 512):
//    0  user id, up to 50 characters, zero-ended
//   50  password, 8 bytes         58  security level, one byte
//   67  log-ons, 16-bit signed, low byte first
//   72  flag byte: bit 7 ends the users, bit 6 marks a deleted user
//   74  last-on date, three binary bytes
//  256  seven zero-ended texts: address 1, address 2, city, state, zip,
//       phone, real name
// Each record is read with one 512-byte read; a text that runs past the
// record's end goes on in the file, as a byte-by-byte reader would.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/userlog.h"
#include "util/little_endian.h"

namespace {

constexpr int kEnd = EOF;

// Byte access to one record as if through the stream: a byte beyond what the
// record read delivered is the end of the file, and reading on past a whole
// record continues in the file itself.
class RecordCursor {
 public:
  RecordCursor(std::span<const unsigned char> bytes, std::FILE* file)
      : bytes_(bytes), file_(file) {}

  void seek(std::size_t offset) { position_ = offset; }

  int next() {
    const std::size_t at = position_++;
    if (at < bytes_.size()) return bytes_[at];
    if (bytes_.size() < static_cast<std::size_t>(kUserRecordSize)) return kEnd;
    return std::getc(file_);
  }

 private:
  std::span<const unsigned char> bytes_;
  std::FILE* file_;
  std::size_t position_ = 0;
};

// Reads a zero-ended text into `field` (capacity characters and a zero
// byte), dropping what does not fit. False when the file ended inside it.
bool read_text(RecordCursor& cursor, char* field, int capacity) {
  int stored = 0;
  for (;;) {
    const int c = cursor.next();
    if (c == kEnd || c == 0) {
      field[stored] = '\0';
      return c == 0;
    }
    if (stored < capacity) field[stored++] = static_cast<char>(c);
  }
}

void read_user_id(RecordCursor& cursor, int first_byte, char (&userid)[51]) {
  int stored = 0;
  for (int c = first_byte; c != kEnd && c != 0 && stored < 50; c = cursor.next()) {
    userid[stored++] = static_cast<char>(c);
  }
  userid[stored] = '\0';
}

void read_password(RecordCursor& cursor, char (&password)[11]) {
  for (int i = 0; i < 8; ++i) {
    const int c = cursor.next();
    password[i] = c == kEnd ? '\0' : static_cast<char>(c);
  }
  password[8] = '\0';
}

std::int32_t read_times_on(RecordCursor& cursor) {
  unsigned char bytes[2];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(cursor.next());
  return static_cast<std::int16_t>(decode_le16(bytes));
}

// Two characters of the date from one byte: its decimal value right-justified
// to two places (the end of the file gives "-1", a value of 100 or more its
// first two digits).
void date_pair(int byte, char* out) {
  char text[30];
  std::snprintf(text, sizeof text, "%d", byte);
  rghtshf3(text, 2);
  out[0] = text[0];
  out[1] = text[1];
}

void read_last_on(RecordCursor& cursor, char (&last_on)[7]) {
  const int first = cursor.next();
  const int second = cursor.next();
  const int third = cursor.next();
  date_pair(third, &last_on[0]);
  date_pair(first, &last_on[2]);
  date_pair(second, &last_on[4]);
  last_on[6] = '\0';
}

void read_address_texts(RecordCursor& cursor, USERS* users) {
  struct Text {
    char* field;
    int capacity;
  };
  const Text texts[] = {{users->u_address1, 40}, {users->u_address2, 40}, {users->u_city, 20},
                        {users->u_state, 2},     {users->u_zip, 10},      {users->u_phone, 15},
                        {users->u_name, 40}};
  bool file_ended = false;
  for (const Text& text : texts) {
    if (file_ended) {
      text.field[0] = '\0';
    } else {
      file_ended = !read_text(cursor, text.field, text.capacity);
    }
  }
}

// 216-555-1234 from any writing of ten digits, or of seven digits behind the
// operator's area code; any other number stays as it was read.
void normalise_phone(char (&phone)[16], const char* area_code) {
  char digits[sizeof phone + 3] = {};
  std::size_t count = 0;
  for (const char* c = phone; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') digits[count++] = *c;
  }
  if (count == 7) {
    const std::size_t prefix = strnlen(area_code, 3);
    std::memmove(digits + prefix, digits, count);
    std::memcpy(digits, area_code, prefix);
    count += prefix;
  }
  if (count != 10) return;
  std::snprintf(phone, sizeof phone, "%.3s-%.3s-%.4s", digits, digits + 3, digits + 6);
}

void pad_user_id(char (&userid)[51]) {
  const std::size_t length = std::strlen(userid);
  std::memset(userid + length, ' ', 50 - length);
  userid[50] = '\0';
}

}  // namespace

int userdata(USERS* users, std::FILE* userlog_file, const char* area_code) {
  if (users->rec_num < 0) return -1;
  // 64-bit position: records from 4,194,304 on lie beyond 2 GiB.
  const off_t base = static_cast<off_t>(users->rec_num) * kUserRecordSize;
  const int seek_result = fseeko(userlog_file, base, SEEK_SET);
  if (seek_result != 0) {
    std::printf("Error on fseek = %d\n", seek_result);
    return -1;
  }
  unsigned char record[kUserRecordSize];
  const std::size_t got = std::fread(record, 1, sizeof record, userlog_file);
  RecordCursor cursor(std::span<const unsigned char>(record, got), userlog_file);

  const int first_byte = cursor.next();
  if (first_byte == kEnd) return -1;
  read_user_id(cursor, first_byte, users->u_userid);
  cursor.seek(50);
  read_password(cursor, users->u_password);
  const int level = cursor.next();
  users->sec_level = level == kEnd ? -1 : level;
  cursor.seek(67);
  users->times_on = read_times_on(cursor);
  cursor.seek(72);
  const int flag = cursor.next();
  if (flag == kEnd || (flag & 0x80) != 0) return -1;
  users->deletedflg = (flag & 0x40) != 0 ? 'y' : 'n';
  cursor.seek(74);
  read_last_on(cursor, users->last_on);
  cursor.seek(256);
  read_address_texts(cursor, users);
  normalise_phone(users->u_phone, area_code);
  pad_user_id(users->u_userid);
  return 0;
}

int rghtshf3(char* string1, int dest_len) {
  if (dest_len > 29) {
    std::printf("Error - trying to RGHTSHF3 with dest_len > 29\n");
    return 2;
  }
  std::size_t length = std::strlen(string1);
  while (length > 0 && string1[length - 1] == ' ') --length;
  string1[length] = '\0';

  int result = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = string1[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) result = 1;
  }
  // A text as long as the field or longer stays as it is; a shorter one
  // gets zeros in front, so the result never passes 29 characters.
  if (dest_len > 0 && length < static_cast<std::size_t>(dest_len)) {
    const std::size_t zeros = static_cast<std::size_t>(dest_len) - length;
    std::memmove(string1 + zeros, string1, length + 1);
    std::memset(string1, '0', zeros);
  }
  return result;
}
