// Byte and text access to the user file; see user_file_bytes.h.
#include "app/user_file_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Bytes read at a time past the held bytes.
constexpr std::size_t kChunkSize = std::size_t{64} << 10;

}  // namespace

void UserFileBytes::hold(std::uint64_t position, std::span<const unsigned char> bytes,
                         bool file_ends) {
  held_position_ = position;
  held_ = bytes;
  file_ends_ = file_ends;
}

int UserFileBytes::byte_beyond(std::uint64_t position) {
  if (file_ends_ && position >= held_position_) return kEndOfFile;
  unsigned char value = 0;
  const std::optional<std::size_t> got = reader_.read_at(position, std::span(&value, 1));
  return got.value_or(0) == 1 ? value : kEndOfFile;
}

TextEnd UserFileBytes::text_beyond(std::uint64_t position, char* field, std::size_t capacity) {
  const TextEnd end = find_text_end(position);
  const std::size_t stored =
      copy_out(position, static_cast<std::size_t>(std::min<std::uint64_t>(end.end - position, capacity)), field);
  field[stored] = '\0';
  return end;
}

TextEnd UserFileBytes::find_text_end(std::uint64_t position) {
  if (memo_covers(position)) return memo_;
  // A search that reaches the known stretch ends where it does.
  const std::uint64_t limit = memo_valid_ && position < memo_from_ ? memo_from_ : UINT64_MAX;
  const std::optional<TextEnd> found = find_zero(position, limit);
  if (found) memo_ = *found;
  memo_valid_ = true;
  memo_from_ = position;
  return memo_;
}

// The first zero byte (or the file's end) from `position` on, looking no
// further than `limit`; empty when it lies beyond.
std::optional<TextEnd> UserFileBytes::find_zero(std::uint64_t position, std::uint64_t limit) {
  const std::uint64_t held_end = held_position_ + held_.size();
  if (position >= held_position_ && position < held_end) {
    const unsigned char* from = held_.data() + (position - held_position_);
    const std::uint64_t stop = std::min(held_end, limit);
    const auto* zero = static_cast<const unsigned char*>(std::memchr(from, 0, stop - position));
    if (zero != nullptr) return TextEnd{position + static_cast<std::uint64_t>(zero - from), true};
    if (stop == limit) return std::nullopt;
    position = held_end;
  }
  if (file_ends_ && position >= held_position_ && position >= held_end) return TextEnd{position, false};
  return scan_file(position, limit);
}

// The same in the file itself, read in chunks.
std::optional<TextEnd> UserFileBytes::scan_file(std::uint64_t position, std::uint64_t limit) {
  chunk_.resize(kChunkSize);
  while (position < limit) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, limit - position));
    const std::size_t got = reader_.read_at(position, std::span(chunk_.data(), wanted)).value_or(0);
    const auto* zero = static_cast<const unsigned char*>(std::memchr(chunk_.data(), 0, got));
    if (zero != nullptr) return TextEnd{position + static_cast<std::uint64_t>(zero - chunk_.data()), true};
    position += got;
    if (got < wanted) return TextEnd{position, false};
  }
  return std::nullopt;
}

// Copies `count` bytes of the file from `position` on into `into`; fewer when
// the file has fewer there. The number copied.
std::size_t UserFileBytes::copy_out(std::uint64_t position, std::size_t count, char* into) {
  std::size_t copied = 0;
  if (position >= held_position_ && position - held_position_ < held_.size()) {
    copied = std::min<std::size_t>(count, held_.size() - (position - held_position_));
    std::memcpy(into, held_.data() + (position - held_position_), copied);
  }
  if (copied == count || (file_ends_ && position + copied >= held_position_ + held_.size())) {
    return copied;
  }
  const std::span<unsigned char> rest(reinterpret_cast<unsigned char*>(into) + copied, count - copied);
  return copied + reader_.read_at(position + copied, rest).value_or(0);
}
