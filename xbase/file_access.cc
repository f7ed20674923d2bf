// File access of the engine on a POSIX system: pread/pwrite on descriptors,
// files replaced by unlinking and creating anew, and temporary files without
// a name.
#include "xbase/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "port/worker.h"

namespace xbase {
namespace {

// Closes the files that replacing creates put aside, and the temporary
// files, each on a worker thread of its own, so that freeing an earlier
// run's pages or a temporary file's (some milliseconds for the files of a
// large run) overlaps the work rather than holding up the create, the
// close that follows it at once when an index is made, or the walk that
// lets a finished build's runs go.
class LetGo {
 public:
  LetGo() = default;
  LetGo(const LetGo&) = delete;
  LetGo& operator=(const LetGo&) = delete;
  ~LetGo() { settle(); }

  // Closes `descriptor` on a worker; at once when no thread can be had.
  void close_later(int descriptor) {
    const std::lock_guard lock(mutex_);
    try {
      workers_.reserve(workers_.size() + 1);
      workers_.push_back(port::start_worker([descriptor] { close(descriptor); }));
    } catch (const std::exception&) {
      close(descriptor);
    }
  }

  // Waits until every descriptor handed over is closed.
  void settle() {
    const std::lock_guard lock(mutex_);
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

LetGo let_go;

class PosixFile : public File {
 public:
  // `close_later`: the last close goes to a worker (LetGo).
  explicit PosixFile(int descriptor, bool close_later = false)
      : descriptor_(descriptor), close_later_(close_later) {}
  ~PosixFile() override {
    if (close_later_) {
      let_go.close_later(descriptor_);
    } else {
      close(descriptor_);
    }
  }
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

 private:
  int descriptor_;
  bool close_later_;
};

class PosixFileSystem : public FileSystem {
 public:
  int open(const std::string& path, std::unique_ptr<File>& file) override {
    return wrap(::open(path.c_str(), O_RDWR | O_CLOEXEC), file);
  }

  // Replacing unlinks the old file and makes a new one: much cheaper than
  // truncating a large file in place, and links to the old file keep it.
  // The old file is held by a path descriptor while its name goes, so the
  // unlink is quick; the last close, which frees the old file's pages (some
  // milliseconds for the work files of an earlier run), happens on a worker
  // thread while the new file is written (LetGo).
  int create(const std::string& path, CreateMode mode, std::unique_ptr<File>& file) override {
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    if (mode == CreateMode::kExclusive) return wrap(::open(path.c_str(), kFlags, 0666), file);
    // Another process may make the name again in between: try a few times.
    int error = EEXIST;
    for (int attempt = 0; attempt < 3 && error == EEXIST; ++attempt) {
      const int old = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        if (old >= 0) close(old);
        return error;
      }
      error = wrap(::open(path.c_str(), kFlags, 0666), file, old);
    }
    return error;
  }

  // O_TMPFILE where the file system has it; elsewhere a named file that is
  // unlinked at once, so that nothing is left behind even by a crash. Its
  // close, which frees its pages, is left to a worker.
  int create_temporary(const std::string& folder, std::unique_ptr<File>& file) override {
    int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
      std::string name = folder + "/.twofold-XXXXXX";
      descriptor = mkostemp(name.data(), O_CLOEXEC);
      if (descriptor < 0) return errno;
      unlink(name.c_str());
    }
    file = std::make_unique<PosixFile>(descriptor, true);
    return 0;
  }

  int identify(const std::string& path, FileId& id) override {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return errno;
    id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return 0;
  }

 private:
  static int wrap(int descriptor, std::unique_ptr<File>& file, int replaced = -1) {
    if (descriptor < 0) {
      const int error = errno;
      if (replaced >= 0) close(replaced);
      return error;
    }
    file = std::make_unique<PosixFile>(descriptor);
    if (replaced >= 0) let_go.close_later(replaced);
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

void settle_replaced_files() { let_go.settle(); }

}  // namespace xbase
