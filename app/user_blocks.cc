// The user file read by blocks of records; see user_blocks.h.
#include "app/user_blocks.h"

#include <span>

#include "app/user_parse.h"
#include "app/userdata.h"

UserBlocks::UserBlocks(std::FILE* file, const char* area_code, std::size_t block_size)
    : reader_(file, port::FileReader::Description::kOwn),
      bytes_(reader_),
      area_code_(area_code),
      block_size_(block_size),
      block_(std::make_unique_for_overwrite<unsigned char[]>(block_size)) {}

// Whether the held block has the record's bytes, or shows that the file ends
// before the record does.
bool UserBlocks::covers(std::uint64_t record_position) const {
  return loaded_ && record_position >= block_position_ &&
         (block_ends_file_ || record_position + user_file::kRecordSize <= block_position_ + block_length_);
}

// Holds the block that starts at the record unless the held one covers it.
// False when the file cannot be read there.
bool UserBlocks::hold(std::uint64_t base) {
  if (covers(base)) return true;
  // Each block starts at a record, so only a text that runs past the
  // block's end needs the file itself.
  const std::optional<std::size_t> got = reader_.read_at(base, std::span(block_.get(), block_size_));
  if (!got) {
    loaded_ = false;
    return false;
  }
  block_position_ = base;
  block_length_ = *got;
  block_ends_file_ = *got < block_size_;
  loaded_ = true;
  bytes_.hold(base, std::span<const unsigned char>(block_.get(), block_length_), block_ends_file_);
  return true;
}

int UserBlocks::read(USERS* users) {
  const UserRead read = read_quietly(users);
  if (read.failed_seek) tell_failed_seek(*read.failed_seek);
  return read.result;
}

UserRead UserBlocks::read_quietly(USERS* users) {
  if (users->rec_num < 0) return {-1, std::nullopt};
  const std::uint64_t base = static_cast<std::uint64_t>(users->rec_num) * user_file::kRecordSize;
  if (!hold(base)) return {-1, reader_.seek_result()};
  return {parse_user(bytes_, base, users, area_code_), std::nullopt};
}

UserRead UserBlocks::read_for_load(USERS* users, ItemField field, bool with_userid) {
  if (users->rec_num < 0) return {-1, std::nullopt};
  const std::uint64_t base = static_cast<std::uint64_t>(users->rec_num) * user_file::kRecordSize;
  if (!hold(base)) return {-1, reader_.seek_result()};
  return {parse_load_fields(bytes_, base, field, with_userid, users, area_code_), std::nullopt};
}
