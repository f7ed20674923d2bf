// File access of the engine: the only code that touches the operating
// system's files. Tests install a file system of their own to make reads or
// writes fail.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace xbase {

// One open file. Every call answers 0 or the system's error number.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `buffer.size()` bytes at `offset`; `got` receives the count,
  // which is short only at the end of the file.
  virtual int read_at(std::uint64_t offset, std::span<unsigned char> buffer, std::size_t& got) = 0;
  // Writes all of `bytes` at `offset`, extending the file when needed.
  virtual int write_at(std::uint64_t offset, std::span<const unsigned char> bytes) = 0;
  virtual int size(std::uint64_t& bytes) = 0;
};

// Identity of a file on disk, to tell whether two names open the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

enum class CreateMode { kReplace, kExclusive };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading and writing.
  virtual int open(const std::string& path, std::unique_ptr<File>& file) = 0;
  // Creates an empty file; kExclusive fails when it exists already, and
  // kReplace puts a new file in place of an existing one.
  virtual int create(const std::string& path, CreateMode mode, std::unique_ptr<File>& file) = 0;
  // Creates a file without a name in `folder`, readable by the owner only,
  // that vanishes when closed or when the program ends in any way.
  virtual int create_temporary(const std::string& folder, std::unique_ptr<File>& file) = 0;
  // The identity of an existing file; an error number when it is missing.
  virtual int identify(const std::string& path, FileId& id) = 0;
};

// The file system in use: the real one unless a test installed another.
FileSystem& file_system();

// Installs `replacement` (the caller keeps it); null restores the real one.
void set_file_system(FileSystem* replacement);

// The real file system, for test wrappers that fail only some calls.
FileSystem& posix_file_system();

// Waits until the real file system has closed every file that a replacing
// create put aside, and every temporary file let go of; until then such a
// file may still hold its disk space.
void settle_replaced_files();

}  // namespace xbase
