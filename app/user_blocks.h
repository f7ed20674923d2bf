// A reader of many users of one user file: the load phase's reads front to
// back in large blocks, each user read where it lies in its block, and the
// report's re-reads one record at a time. For every record it gives what
// userdata gives, message and result alike; unlike userdata it remembers
// where a text without a zero byte ends, for the next user that reaches it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/records.h"
#include "app/user_file_bytes.h"
#include "port/file_reader.h"

class UserBlocks {
 public:
  // The load phase's bytes read at a time: 8,192 records.
  static constexpr std::size_t kBlockSize = 4 << 20;

  // Reads `block_size` bytes at a time (a whole number of records).
  // REQUIRES: `file` and `area_code` (at most 3 characters) outlive this.
  UserBlocks(std::FILE* file, const char* area_code, std::size_t block_size = kBlockSize);

  // Reads record users->rec_num into `users` as userdata(users, file,
  // area_code) does. Any order works; ascending numbers read each block once.
  int read(USERS* users);

 private:
  bool covers(std::uint64_t record_position) const;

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
