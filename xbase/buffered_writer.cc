// Appending through a buffer: a write only when the buffer is full.
#include "xbase/buffered_writer.h"

#include "xbase/errors.h"

namespace xbase {

BufferedWriter::BufferedWriter(File& file, std::string name, std::uint64_t offset,
                               std::size_t buffer_bytes)
    : file_(file), name_(std::move(name)), offset_(offset), capacity_(buffer_bytes),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(buffer_bytes)) {}

// The caller must fill the returned room before the next append() or flush(), which may write
// those bytes out.
unsigned char* BufferedWriter::append(std::size_t length) {
  // Pieces are not split: with capacity 100 and 90 used, 10 more bytes still fit, but 11 write out
  // the 90 first.
  if (used_ + length > capacity_) flush();
  unsigned char* room = &buffer_[used_];
  used_ += length;
  return room;
}

void BufferedWriter::flush() {
  if (used_ == 0) return;
  if (const int error = file_.write_at(offset_, {buffer_.get(), used_}); error != 0) {
    fail(Error::kWrite, name_, error);
  }
  // Reached only after a successful write, so a failed flush keeps its bytes and offset for
  // another call.
  offset_ += used_;
  used_ = 0;
}

}  // namespace xbase
