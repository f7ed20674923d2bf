// The bytes of the user file that users are read from: a stretch of them held
// in memory (one record, or a large block of records), and the file itself
// for whatever lies beyond, as a text that runs past a record's end may reach.
// Reading through here gives what reading the file byte by byte would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "port/file_reader.h"

// What byte() gives where the file has ended.
inline constexpr int kEndOfFile = -1;

// Where a zero-ended text ended.
struct TextEnd {
  std::uint64_t end;  // position of its zero byte, or of the file's end
  bool zero;          // a zero byte ended it (else the file's end)
};

class UserFileBytes {
 public:
  // How far past its start the quick search looks for a text's end.
  static constexpr std::size_t kNearText = 512;

  // REQUIRES: `reader` outlives this.
  explicit UserFileBytes(port::FileReader& reader) : reader_(reader) {}

  // Holds `bytes`, the file's bytes from `position` on; `file_ends` when the
  // file ends right after them. REQUIRES: `bytes` stays valid while held.
  void hold(std::uint64_t position, std::span<const unsigned char> bytes, bool file_ends);

  // The byte at `position`, or kEndOfFile.
  int byte(std::uint64_t position) {
    const std::uint64_t at = position - held_position_;
    return position >= held_position_ && at < held_.size() ? held_[at] : byte_beyond(position);
  }

  // The `length` bytes from `position` on where all of them are held; null
  // where not, and they have to be read one by one.
  const unsigned char* held_at(std::uint64_t position, std::size_t length) const {
    const std::uint64_t at = position - held_position_;
    return position >= held_position_ && at <= held_.size() && held_.size() - at >= length
               ? held_.data() + at
               : nullptr;
  }

  // Reads the zero-ended text at `position` into `field` (N - 1 characters
  // and a zero byte); characters beyond them are dropped. The bytes of
  // `field` after its zero byte are left undefined.
  template <std::size_t N>
  TextEnd text(std::uint64_t position, char (&field)[N]) {
    constexpr std::size_t kCapacity = N - 1;
    const std::uint64_t at = position - held_position_;
    if (position >= held_position_ && at < held_.size()) {
      // The usual case: the whole text lies in the held bytes, and near. A
      // longer one is found by the search that remembers what it found.
      const unsigned char* from = held_.data() + at;
      const std::size_t left = held_.size() - at;
      const auto* zero = static_cast<const unsigned char*>(std::memchr(from, 0, std::min(left, kNearText)));
      if (zero != nullptr) {
        const auto length = static_cast<std::size_t>(zero - from);
        const std::size_t stored = length < kCapacity ? length : kCapacity;
        // A copy of a size known here costs a few moves, where one of the
        // text's own length is a call.
        if (left >= kCapacity) {
          std::memcpy(field, from, kCapacity);
        } else {
          std::memcpy(field, from, stored);
        }
        field[stored] = '\0';
        return {position + length, true};
      }
    }
    return text_beyond(position, field, kCapacity);
  }

  // Where the zero-ended text at `position` ends, as text() finds it,
  // without copying it.
  TextEnd text_end(std::uint64_t position) {
    const std::uint64_t at = position - held_position_;
    if (position >= held_position_ && at < held_.size()) {
      const unsigned char* from = held_.data() + at;
      const std::size_t left = held_.size() - at;
      const auto* zero = static_cast<const unsigned char*>(std::memchr(from, 0, std::min(left, kNearText)));
      if (zero != nullptr) return {position + static_cast<std::uint64_t>(zero - from), true};
    }
    return find_text_end(position);
  }

 private:
  // A stretch without zero bytes from `from` up to the text end `end`.
  struct Stretch {
    std::uint64_t from;
    TextEnd end;
  };
  // Long stretches remembered, the oldest replaced first.
  static constexpr std::size_t kStretches = 16;

  int byte_beyond(std::uint64_t position);
  TextEnd text_beyond(std::uint64_t position, char* field, std::size_t capacity);
  TextEnd find_text_end(std::uint64_t position);
  std::optional<TextEnd> find_zero(std::uint64_t position, std::uint64_t limit);
  std::span<const unsigned char> in_memory(std::uint64_t position);
  void remember(std::uint64_t from, TextEnd end);

  port::FileReader& reader_;
  std::uint64_t held_position_ = 0;
  std::span<const unsigned char> held_;
  bool file_ends_ = true;
  // The last bytes read past the held ones, for the texts that follow a long
  // one there.
  std::vector<unsigned char> chunk_;
  std::uint64_t chunk_position_ = 0;
  std::size_t chunk_length_ = 0;
  bool chunk_ends_file_ = false;
  // Where long texts ended. A file without zero bytes would otherwise be
  // searched to its end again for each user, and a large one would never be
  // read through.
  Stretch stretches_[kStretches] = {};
  std::size_t stretch_count_ = 0;
  std::size_t next_stretch_ = 0;
};
