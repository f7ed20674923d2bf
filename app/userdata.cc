// The user log reader: one user of USERLOG.BBS, read with one positioned
// read of its record; a text that runs past the record's end goes on in the
// file, as a byte-by-byte reader's would. The fields: app/user_parse.cc.
#include "app/userdata.h"

#include <cstdint>
#include <cstring>

#include "app/user_file_bytes.h"
#include "app/user_file_layout.h"
#include "app/user_parse.h"
#include "port/file_reader.h"
#include "port/output.h"
#include "util/ascii.h"

int userdata(USERS* users, std::FILE* userlog_file, const char* area_code) {
  if (users->rec_num < 0) return -1;
  // 64-bit position: records from 4,194,304 on lie beyond 2 GiB.
  const std::uint64_t base = static_cast<std::uint64_t>(users->rec_num) * user_file::kRecordSize;
  port::FileReader reader(userlog_file);
  unsigned char record[user_file::kRecordSize];
  const std::optional<std::size_t> got = reader.read_at(base, record);
  if (!got) {
    tell_failed_seek(reader.seek_result());
    return -1;
  }
  UserFileBytes bytes(reader);
  bytes.hold(base, std::span<const unsigned char>(record, *got), *got < sizeof record);
  return parse_user(bytes, base, users, area_code);
}

void tell_failed_seek(int seek_result) { port::tell("Error on fseek = %d\n", seek_result); }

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
    if (!(util::is_digit(c) || c == '.' || c == '-')) result = 1;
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
