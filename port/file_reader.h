// Reads of a file that the C library opened, at absolute positions: how the
// user file is read. Positioned reads leave the stream's position and buffer
// as they are; a stream that has no file descriptor (or one that cannot read
// at positions) is sought and read instead. Readers of one stream on several
// threads are sound, each thread with a reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

namespace port {

class FileReader {
 public:
  // Whose open file description the reads go through.
  enum class Description {
    kStream,  // the stream's own
    // One of the reader's own for a regular file (the stream's otherwise):
    // readers on several threads, each with many small reads, then do not
    // share the description's count of users that every read raises.
    kOwn,
  };

  // REQUIRES: `file` is open for reading and outlives the reader.
  explicit FileReader(std::FILE* file, Description description = Description::kStream);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads into `into` from byte `offset` of the file on. The bytes read:
  // fewer than asked only where the file ends (or a read failed, which ends
  // it as well). Empty when the file cannot be read at that position at all
  // (a pipe); seek_result() then tells the failed seek's result.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<unsigned char> into);

  int seek_result() const { return seek_result_; }

 private:
  std::optional<std::size_t> read_through_stream(std::uint64_t offset, std::span<unsigned char> into);

  std::FILE* file_;
  int descriptor_;
  bool own_descriptor_ = false;  // opened here, closed with the reader
  bool positioned_;  // pread works on the descriptor, as far as known
  int seek_result_ = 0;
};

}  // namespace port
