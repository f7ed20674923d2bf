// A reader of many users of one user file: the load phase's reads front to
// back in large blocks, each user read where it lies in its block, and the
// report's re-reads one record at a time. For every record it gives what
// userdata gives, message and result alike; unlike userdata it remembers
// where a text without a zero byte ends, for the next user that reaches it.
// A reader serves one thread at a time; readers of one file on several
// threads are sound (port/file_reader.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/records.h"
#include "app/user_file_bytes.h"
#include "app/user_file_layout.h"
#include "port/file_reader.h"

// What reading a user gave: userdata's result and, when the file could not
// be read at the record (a failed seek), the seek's result for the message
// userdata would have printed.
struct UserRead {
  int result = 0;
  std::optional<int> failed_seek;
};

class UserBlocks {
 public:
  // Bytes read at a time unless told otherwise: 8,192 records.
  static constexpr std::size_t kBlockSize = 4 << 20;

  // Reads `block_size` bytes at a time (a whole number of records).
  // REQUIRES: `file` and `area_code` (at most 3 characters) outlive this.
  UserBlocks(std::FILE* file, const char* area_code, std::size_t block_size = kBlockSize);

  // Reads record users->rec_num into `users` as userdata(users, file,
  // area_code) does. Any order works; ascending numbers read each block once.
  int read(USERS* users);

  // The same, but a failed seek's message is the caller's to print.
  UserRead read_quietly(USERS* users);

  // Reads what the load phase needs of record users->rec_num, as
  // parse_load_fields does; a failed seek's message is the caller's.
  UserRead read_for_load(USERS* users, ItemField field, bool with_userid);

 private:
  bool covers(std::uint64_t record_position) const;
  bool hold(std::uint64_t record_position);

  port::FileReader reader_;
  UserFileBytes bytes_;
  const char* area_code_;
  std::size_t block_size_;
  std::unique_ptr<unsigned char[]> block_;
  std::uint64_t block_position_ = 0;
  std::size_t block_length_ = 0;
  bool block_ends_file_ = false;
  bool loaded_ = false;
};
