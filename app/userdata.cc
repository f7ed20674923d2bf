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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "app/userdata.h"
#include "port/output.h"
#include "util/little_endian.h"

namespace {

constexpr int kEnd = EOF;

// Byte access to one record as if through the stream: a byte beyond what the
// record read delivered is the end of the file, and reading on past a whole
// record continues in the file itself, from `record_end`. A record fetched by
// a positioned read left the stream elsewhere: the stream is sought to the
// record's end at the first byte beyond it.
class RecordCursor {
 public:
  RecordCursor(std::span<const unsigned char> bytes, std::FILE* file, off_t record_end,
               bool stream_at_end)
      : bytes_(bytes), file_(file), record_end_(record_end), stream_at_end_(stream_at_end) {}

  void seek(std::size_t offset) { position_ = offset; }

  int next() {
    const std::size_t at = position_++;
    if (at < bytes_.size()) return bytes_[at];
    if (bytes_.size() < static_cast<std::size_t>(kUserRecordSize)) return kEnd;
    if (!stream_at_end_) {
      if (fseeko(file_, record_end_, SEEK_SET) != 0) return kEnd;
      stream_at_end_ = true;
    }
    return std::getc(file_);
  }

  struct TextPart {
    int stored;  // characters put into the field
    bool ended;  // the text's zero byte was passed
  };
  // The part of a zero-ended text that lies in the record, at once: up to
  // `capacity` characters of it into `field`, the cursor past it.
  TextPart take_text(char* field, int capacity) {
    if (position_ >= bytes_.size()) return {0, false};
    const unsigned char* from = bytes_.data() + position_;
    const std::size_t left = bytes_.size() - position_;
    const auto* zero = static_cast<const unsigned char*>(std::memchr(from, 0, left));
    const std::size_t length = zero != nullptr ? static_cast<std::size_t>(zero - from) : left;
    const std::size_t stored = std::min(length, static_cast<std::size_t>(capacity));
    std::memcpy(field, from, stored);
    position_ += length + (zero != nullptr ? 1 : 0);
    return {static_cast<int>(stored), zero != nullptr};
  }

 private:
  std::span<const unsigned char> bytes_;
  std::FILE* file_;
  off_t record_end_;
  bool stream_at_end_;
  std::size_t position_ = 0;
};

// Reads a zero-ended text into `field` (capacity characters and a zero
// byte), dropping what does not fit. False when the file ended inside it.
bool read_text(RecordCursor& cursor, char* field, int capacity) {
  const auto [stored, ended] = cursor.take_text(field, capacity);
  if (ended) {
    field[stored] = '\0';
    return true;
  }
  for (int count = stored;;) {
    const int c = cursor.next();
    if (c == kEnd || c == 0) {
      field[count] = '\0';
      return c == 0;
    }
    if (count < capacity) field[count++] = static_cast<char>(c);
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
  std::memcpy(phone, digits, 3);
  phone[3] = '-';
  std::memcpy(phone + 4, digits + 3, 3);
  phone[7] = '-';
  std::memcpy(phone + 8, digits + 6, 4);
  phone[12] = '\0';
}

void pad_user_id(char (&userid)[51]) {
  const std::size_t length = std::strlen(userid);
  std::memset(userid + length, ' ', 50 - length);
  userid[50] = '\0';
}

// Whether the stream already stands at `base`, as it does when the users are
// read in order: a seek there would cost a system call and drop the buffer.
bool stands_at(std::FILE* file, off_t base) {
  return std::feof(file) == 0 && std::ferror(file) == 0 && ftello(file) == base;
}

// One positioned read of the record at `base`, which leaves the stream and
// its buffer as they are. The bytes read; empty when the stream has no file
// that can be read that way.
std::optional<std::size_t> read_in_place(std::FILE* file, off_t base, unsigned char* record) {
  const int descriptor = fileno(file);
  if (descriptor < 0) return std::nullopt;
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(kUserRecordSize)) {
    const ssize_t part = pread(descriptor, record + got, kUserRecordSize - got,
                               base + static_cast<off_t>(got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return got == 0 ? std::nullopt : std::optional<std::size_t>(got);
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return got;
}

struct RecordBytes {
  std::size_t got = 0;
  bool stream_at_end = true;  // the stream stands right after the bytes read
};

// The bytes of the record at `base`. In order, they come from the stream's
// buffer; out of order, as the report's re-reads are, from one positioned
// read, so that a large stream buffer is not refilled for one record. Empty
// after a failed seek, which it reports.
std::optional<RecordBytes> read_record(std::FILE* file, off_t base, unsigned char* record) {
  if (!stands_at(file, base)) {
    if (const std::optional<std::size_t> got = read_in_place(file, base, record)) {
      return RecordBytes{*got, false};
    }
    const int seek_result = fseeko(file, base, SEEK_SET);
    if (seek_result != 0) {
      port::tell("Error on fseek = %d\n", seek_result);
      return std::nullopt;
    }
  }
  return RecordBytes{std::fread(record, 1, kUserRecordSize, file), true};
}

}  // namespace

int userdata(USERS* users, std::FILE* userlog_file, const char* area_code) {
  if (users->rec_num < 0) return -1;
  // 64-bit position: records from 4,194,304 on lie beyond 2 GiB.
  const off_t base = static_cast<off_t>(users->rec_num) * kUserRecordSize;
  unsigned char record[kUserRecordSize];
  const std::optional<RecordBytes> bytes = read_record(userlog_file, base, record);
  if (!bytes) return -1;
  RecordCursor cursor(std::span<const unsigned char>(record, bytes->got), userlog_file,
                      base + kUserRecordSize, bytes->stream_at_end);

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
    port::tell("Error - trying to RGHTSHF3 with dest_len > 29\n");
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
