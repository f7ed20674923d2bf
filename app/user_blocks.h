// The load phase's reader: the user file read front to back in large blocks,
// each user read where it lies in its block. For every record it gives what
// userdata gives, message and result alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/records.h"
#include "app/user_file_bytes.h"
#include "port/file_reader.h"

class UserBlocks {
 public:
  // Bytes read at a time: 8,192 records.
  static constexpr std::size_t kBlockSize = 4 << 20;

  // REQUIRES: `file` and `area_code` (at most 3 characters) outlive this.
  UserBlocks(std::FILE* file, const char* area_code);

  // Reads record users->rec_num into `users` as userdata(users, file,
  // area_code) does. Any order works; ascending numbers read each block once.
  int read(USERS* users);

 private:
  bool covers(std::uint64_t record_position) const;

  port::FileReader reader_;
  UserFileBytes bytes_;
  const char* area_code_;
  std::unique_ptr<unsigned char[]> block_;
  std::uint64_t block_position_ = 0;
  std::size_t block_length_ = 0;
  bool block_ends_file_ = false;
  bool loaded_ = false;
};
