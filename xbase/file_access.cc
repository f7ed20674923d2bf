#include "xbase/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xbase {
namespace {

class PosixFile : public File {
 public:
  explicit PosixFile(int descriptor) : descriptor_(descriptor) {}
  ~PosixFile() override { close(descriptor_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int read_at(std::uint64_t offset, std::span<unsigned char> buffer, std::size_t& got) override {
    got = 0;
    while (got < buffer.size()) {
      const ssize_t n = pread(descriptor_, buffer.data() + got, buffer.size() - got,
                              static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int write_at(std::uint64_t offset, std::span<const unsigned char> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int size(std::uint64_t& bytes) override {
    struct stat info {};
    if (fstat(descriptor_, &info) != 0) return errno;
    bytes = static_cast<std::uint64_t>(info.st_size);
    return 0;
  }

  int resize(std::uint64_t bytes) override {
    return ftruncate(descriptor_, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
  }

 private:
  int descriptor_;
};

class PosixFileSystem : public FileSystem {
 public:
  int open(const std::string& path, std::unique_ptr<File>& file) override {
    return wrap(::open(path.c_str(), O_RDWR | O_CLOEXEC), file);
  }

  int create(const std::string& path, CreateMode mode, std::unique_ptr<File>& file) override {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC |
                      (mode == CreateMode::kExclusive ? O_EXCL : O_TRUNC);
    return wrap(::open(path.c_str(), flags, 0666), file);
  }

  int identify(const std::string& path, FileId& id) override {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return errno;
    id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return 0;
  }

 private:
  static int wrap(int descriptor, std::unique_ptr<File>& file) {
    if (descriptor < 0) return errno;
    file = std::make_unique<PosixFile>(descriptor);
    return 0;
  }
};

PosixFileSystem real_file_system;
FileSystem* current_file_system = &real_file_system;

}  // namespace

FileSystem& file_system() { return *current_file_system; }

void set_file_system(FileSystem* replacement) {
  current_file_system = replacement != nullptr ? replacement : &real_file_system;
}

FileSystem& posix_file_system() { return real_file_system; }

}  // namespace xbase
