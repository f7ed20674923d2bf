// The key-ordered copy of the records: written through a buffer, read back
// through a window that moves forwards or backwards with the walk.
#include "xbase/record_stream.h"

#include <algorithm>
#include <cstring>

#include "util/little_endian.h"
#include "xbase/errors.h"

namespace xbase {

// The buffer is raised to at least one stride, so the window capacity in load_window is never
// zero. It is computed from stride_, which must therefore stay declared before buffer_bytes_.
RecordStream::RecordStream(std::unique_ptr<File> file, std::string name, std::size_t record_length,
                           std::size_t buffer_bytes)
    : file_(std::move(file)), name_(std::move(name)), stride_(4 + record_length),
      buffer_bytes_(std::max(buffer_bytes, stride_)) {
  writer_ = std::make_unique<BufferedWriter>(*file_, name_, 0, buffer_bytes_);
}

std::unique_ptr<RecordStream> RecordStream::create(const std::string& folder, std::size_t record_length,
                                                   std::size_t buffer_bytes) {
  std::unique_ptr<File> file;
  if (const int error = file_system().create_temporary(folder, file); error != 0) {
    fail(Error::kTemporary, folder, error);
  }
  return std::unique_ptr<RecordStream>(
      new RecordStream(std::move(file), "temporary file in " + folder, record_length, buffer_bytes));
}

void RecordStream::append(std::uint32_t record_number, const unsigned char* record) {
  unsigned char* room = writer_->append(stride_);
  encode_le32(room, record_number);
  std::memcpy(room + 4, record, stride_ - 4);
  ++count_;
}

void RecordStream::finish() {
  writer_->flush();
  // Dropping the writer is what opens the stream for reading: read() answers false as long as one
  // exists.
  writer_.reset();
}

bool RecordStream::read(std::uint64_t ordinal, std::uint32_t record_number, std::span<unsigned char> record) {
  if (ordinal >= count_ || writer_ != nullptr) return false;
  if (ordinal < window_first_ || ordinal >= window_first_ + window_count_) load_window(ordinal);
  const unsigned char* at = &window_[(ordinal - window_first_) * stride_];
  // The stored number shows whether the caller's walk still matches the stream; on a mismatch
  // `record` is left untouched.
  if (decode_le32(at) != record_number) return false;
  std::memcpy(record.data(), at + 4, stride_ - 4);
  return true;
}

// A window that starts at `ordinal`, or ends there when the walk goes
// backwards from the window it had.
void RecordStream::load_window(std::uint64_t ordinal) {
  if (window_ == nullptr) window_ = std::make_unique_for_overwrite<unsigned char[]>(buffer_bytes_);
  const std::uint64_t capacity = buffer_bytes_ / stride_;
  const bool backwards = window_count_ > 0 && ordinal < window_first_;
  // With room for 10 entries and a window starting at 50, a step back to 49 loads 40 to 49, so the
  // next nine steps back need no file access. Near the front, ordinal 4 loads from 0, as the
  // unsigned subtraction would wrap.
  const std::uint64_t first = backwards && ordinal + 1 > capacity ? ordinal + 1 - capacity : (backwards ? 0 : ordinal);
  const std::uint64_t count = std::min(capacity, count_ - first);
  // Emptied before the read overwrites the memory: if that fails, the next read() finds no ordinal
  // inside the window and loads again.
  window_count_ = 0;
  std::size_t got = 0;
  const std::size_t bytes = count * stride_;
  if (const int error = file_->read_at(first * stride_, {window_.get(), bytes}, got); error != 0) {
    fail(Error::kRead, name_, error);
  }
  if (got != bytes) fail(Error::kRead, name_, 0, "ends early");
  window_first_ = first;
  window_count_ = count;
}

}  // namespace xbase
