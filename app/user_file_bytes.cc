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
  const std::span<const unsigned char> bytes = in_memory(position);
  return bytes.empty() ? kEndOfFile : bytes[0];
}

TextEnd UserFileBytes::text_beyond(std::uint64_t position, char* field, std::size_t capacity) {
  const TextEnd end = find_text_end(position);
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(end.end - position, capacity));
  std::size_t stored = 0;
  while (stored < length) {
    const std::span<const unsigned char> bytes = in_memory(position + stored);
    if (bytes.empty()) break;  // the file shrank meanwhile
    const std::size_t part = std::min(bytes.size(), length - stored);
    std::memcpy(field + stored, bytes.data(), part);
    stored += part;
  }
  field[stored] = '\0';
  return end;
}

TextEnd UserFileBytes::find_text_end(std::uint64_t position) {
  // A search that reaches a remembered stretch ends where that one does.
  const Stretch* ahead = nullptr;
  for (std::size_t i = 0; i < stretch_count_; ++i) {
    const Stretch& stretch = stretches_[i];
    if (stretch.from <= position && position <= stretch.end.end) return stretch.end;
    if (stretch.from > position && (ahead == nullptr || stretch.from < ahead->from)) ahead = &stretch;
  }
  // Without a stretch ahead the search has no limit, and it always ends.
  const std::optional<TextEnd> found = find_zero(position, ahead != nullptr ? ahead->from : UINT64_MAX);
  const TextEnd end = found || ahead == nullptr ? found.value_or(TextEnd{position, false}) : ahead->end;
  if (end.end - position > kNearText) remember(position, end);
  return end;
}

void UserFileBytes::remember(std::uint64_t from, TextEnd end) {
  stretches_[next_stretch_] = {from, end};
  next_stretch_ = (next_stretch_ + 1) % kStretches;
  stretch_count_ = std::max(stretch_count_, next_stretch_ == 0 ? kStretches : next_stretch_);
}

// The first zero byte (or the file's end) from `position` on, looking no
// further than `limit`; empty when it lies beyond.
std::optional<TextEnd> UserFileBytes::find_zero(std::uint64_t position, std::uint64_t limit) {
  while (position < limit) {
    const std::span<const unsigned char> bytes = in_memory(position);
    if (bytes.empty()) return TextEnd{position, false};
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit - position));
    const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes.data(), 0, length));
    if (zero != nullptr) return TextEnd{position + static_cast<std::uint64_t>(zero - bytes.data()), true};
    position += length;
  }
  return std::nullopt;
}

// The bytes from `position` on that are in memory, in the held bytes or in
// the chunk read last, which is read afresh from there when neither has
// them. Empty at the end of the file.
std::span<const unsigned char> UserFileBytes::in_memory(std::uint64_t position) {
  const std::uint64_t held_end = held_position_ + held_.size();
  if (position >= held_position_ && position < held_end) {
    return held_.subspan(static_cast<std::size_t>(position - held_position_));
  }
  if (file_ends_ && position >= held_end) return {};
  const std::uint64_t chunk_end = chunk_position_ + chunk_length_;
  if (position >= chunk_position_ && position < chunk_end) {
    return std::span<const unsigned char>(chunk_).subspan(static_cast<std::size_t>(position - chunk_position_),
                                                          static_cast<std::size_t>(chunk_end - position));
  }
  if (chunk_ends_file_ && position >= chunk_end && position >= chunk_position_) return {};
  chunk_.resize(kChunkSize);
  chunk_position_ = position;
  chunk_length_ = reader_.read_at(position, chunk_).value_or(0);
  chunk_ends_file_ = chunk_length_ < chunk_.size();
  return std::span<const unsigned char>(chunk_.data(), chunk_length_);
}
