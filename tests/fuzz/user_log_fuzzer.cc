// Any bytes as USERLOG.BBS, read at any record numbers: every read gives a
// user whose fields hold what the report prints, or "no user", and reading
// the same record again gives the same user.
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/input_files.h"
#include "app/userdata.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Turns the fuzz input into an area code, four record numbers and a user file, then reads records
// through userdata and checks what comes back. A record that gives a user is read a second time
// into a buffer with a different starting fill, so a compared field that the reader leaves unset
// shows as a difference between the two. One open file serves all the reads; it is closed before
// it is removed, and the work folder guard must exist before the file is written.
constexpr const char* kTarget = "user log reader";
constexpr const char* kUserFile = "userlog.bbs";
constexpr int kReads = 4;

template <std::size_t N>
bool is_text(const char (&field)[N]) {
  // strnlen returns N when the array holds no null, so a full field without an end fails here and
  // nothing is read beyond the array.
  return strnlen(field, N) < N;
}

bool is_text_of(const char* text, std::size_t length, const char* allowed) {
  // The length test also keeps nulls out of the loop: strchr finds the closing null of the allowed
  // set, so a null byte would otherwise pass as allowed.
  if (std::strlen(text) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::strchr(allowed, text[i]) == nullptr) return false;
  }
  return true;
}

void expect_sound_user(const USERS& user) {
  using fuzz_support::expect;
  // is_text comes first because && stops there when the field has no end, and strlen then never
  // runs past it.
  expect(is_text(user.u_userid) && std::strlen(user.u_userid) == 50, kTarget,
         "the user id is 50 characters");
  expect(is_text(user.u_password) && std::strlen(user.u_password) <= 8, kTarget,
         "the password is at most 8 characters");
  expect(is_text(user.u_address1) && is_text(user.u_address2) && is_text(user.u_city) &&
             is_text(user.u_state) && is_text(user.u_zip) && is_text(user.u_phone) &&
             is_text(user.u_name),
         kTarget, "every address text ends within its field");
  expect(is_text_of(user.last_on, 6, "0123456789-"), kTarget, "the last-on date is six characters");
  expect(user.sec_level >= -1 && user.sec_level <= 255, kTarget, "the security level is one byte");
  expect(user.times_on >= -32768 && user.times_on <= 32767, kTarget, "the log-ons are 16 bits");
  expect(user.deletedflg == 'y' || user.deletedflg == 'n', kTarget, "the deleted flag is y or n");
}

bool same_user(const USERS& a, const USERS& b) {
  // strcmp stops at the null, so bytes behind the end of a text, which may still hold the fill, do
  // not count as a difference.
  return std::strcmp(a.u_userid, b.u_userid) == 0 && std::strcmp(a.u_password, b.u_password) == 0 &&
         std::strcmp(a.u_address1, b.u_address1) == 0 && std::strcmp(a.u_address2, b.u_address2) == 0 &&
         std::strcmp(a.u_city, b.u_city) == 0 && std::strcmp(a.u_state, b.u_state) == 0 &&
         std::strcmp(a.u_zip, b.u_zip) == 0 && std::strcmp(a.u_phone, b.u_phone) == 0 &&
         std::strcmp(a.u_name, b.u_name) == 0 && std::strcmp(a.last_on, b.last_on) == 0 &&
         a.sec_level == b.sec_level && a.times_on == b.times_on && a.deletedflg == b.deletedflg;
}

// One read into a record that starts out filled with `fill`.
int read_user(USERS& user, std::int32_t record_number, std::FILE* file, const char* area_code,
              unsigned char fill) {
  std::memset(&user, fill, sizeof user);
  // Set after the memset, which would otherwise overwrite the number with the fill.
  user.rec_num = record_number;
  return userdata(&user, file, area_code);
}

}  // namespace

// The input: an area code length (0 to 3) and three characters, four
// record numbers (32 bits each, low byte first), then the user file.
int fuzz_user_log(const std::uint8_t* data, std::size_t size) {
  const fuzz_support::InWorkFolder in_work_folder;
  using fuzz_support::expect;
  fuzz_support::Bytes input(data, size);
  const std::uint32_t area_length = fuzz_support::take_le(input, 1) % 4;
  char area_code[4] = {};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto c = static_cast<char>(fuzz_support::take_le(input, 1));
    // Three characters are taken whatever the length says, so the record numbers start at the same
    // place in the input for each length.
    if (i < area_length) area_code[i] = c;
  }
  area_code[strnlen(area_code, 3)] = '\0';
  std::int32_t record_numbers[kReads];
  for (std::int32_t& number : record_numbers) {
    number = static_cast<std::int32_t>(fuzz_support::take_le(input, 4));
  }
  fuzz_support::write_file(kUserFile, input);
  // Opened as the program opens it, with its buffering.
  std::FILE* file = open_user_file();
  expect(file != nullptr, kTarget, "the user file opens");
  auto first = std::make_unique<USERS>();
  auto again = std::make_unique<USERS>();
  // Counts whole 512-byte records; 1000 bytes give 1.
  const std::int32_t records_in_file = static_cast<std::int32_t>(input.size() / 512);
  for (const std::int32_t number : record_numbers) {
    // A raw 32-bit number seldom falls inside a small file, so its remainder is tried too. With 3
    // records, number % 4 gives -3 to 3, and the added 1 keeps the divisor above zero for an empty
    // file.
    for (const std::int32_t record : {number, number % (records_in_file + 1)}) {
      const int result = read_user(*first, record, file, area_code, 0xA5);
      expect(result == 0 || result == -1, kTarget, "the result is 0 or -1");
      if (result != 0) continue;
      expect_sound_user(*first);
      expect(read_user(*again, record, file, area_code, 0x00) == 0 && same_user(*first, *again),
             kTarget, "reading a user again gives the same user");
    }
  }
  std::fclose(file);
  fuzz_support::remove_file(kUserFile);
  return 0;
}

TWOFOLD_FUZZ_TARGET(fuzz_user_log)
