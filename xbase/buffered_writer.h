// Bytes appended to a file through a buffer, so that a long sequence of
// small pieces reaches the file in a few large writes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "xbase/file_access.h"

namespace xbase {

class BufferedWriter {
 public:
  // Writes to `file` from `offset` on; `name` names the file in messages.
  // Throws std::bad_alloc when the buffer cannot be had.
  BufferedWriter(File& file, std::string name, std::uint64_t offset, std::size_t buffer_bytes);

  // Room for `length` more bytes, which the caller fills. REQUIRES: length
  // at most the buffer's size. Throws Failure when a write fails.
  unsigned char* append(std::size_t length);
  // Where the next byte goes in the file.
  std::uint64_t offset() const { return offset_ + used_; }
  // Writes out the buffer. Throws Failure.
  void flush();

 private:
  File& file_;
  std::string name_;
  std::uint64_t offset_;  // of the buffer's first byte
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace xbase
