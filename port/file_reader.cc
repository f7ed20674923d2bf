// Positioned reads of a C library stream's file; see file_reader.h.
#include "port/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace port {
namespace {

// A second description of the regular file open on `descriptor`, or -1. The
// file is opened again through the process's own descriptor, not by name, and
// kept only when it is the same file.
int open_again(int descriptor) {
  struct stat open_file {};
  if (descriptor < 0 || fstat(descriptor, &open_file) != 0 || !S_ISREG(open_file.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  const int again = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (again < 0) return -1;
  struct stat reopened {};
  if (fstat(again, &reopened) != 0 || reopened.st_dev != open_file.st_dev || reopened.st_ino != open_file.st_ino) {
    close(again);
    return -1;
  }
  return again;
}

}  // namespace

FileReader::FileReader(std::FILE* file, Description description)
    : file_(file), descriptor_(fileno(file)), positioned_(descriptor_ >= 0) {
  if (description != Description::kOwn) return;
  const int again = open_again(descriptor_);
  if (again >= 0) {
    descriptor_ = again;
    own_descriptor_ = true;
  }
}

FileReader::~FileReader() {
  if (own_descriptor_) close(descriptor_);
}

std::optional<std::size_t> FileReader::read_at(std::uint64_t offset,
                                               std::span<unsigned char> into) {
  std::size_t got = 0;
  while (positioned_ && got < into.size()) {
    const ssize_t part = pread(descriptor_, into.data() + got, into.size() - got,
                               static_cast<off_t>(offset + got));
    if (part > 0) {
      got += static_cast<std::size_t>(part);
      continue;
    }
    if (part < 0 && errno == EINTR) continue;
    if (part < 0 && (errno == ESPIPE || errno == EINVAL)) {
      positioned_ = false;  // not a file that reads at positions: seek instead
      break;
    }
    return got;  // the end of the file, or a failed read, which ends it here
  }
  if (got == into.size()) return got;
  return read_through_stream(offset, into);
}

// The stream is held for the seek and the read together, so that another
// thread's reader cannot move it in between.
std::optional<std::size_t> FileReader::read_through_stream(std::uint64_t offset,
                                                           std::span<unsigned char> into) {
  flockfile(file_);
  seek_result_ = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
  const std::size_t got = seek_result_ == 0 ? std::fread(into.data(), 1, into.size(), file_) : 0;
  funlockfile(file_);
  if (seek_result_ != 0) return std::nullopt;
  return got;
}

}  // namespace port
