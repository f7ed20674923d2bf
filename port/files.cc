// File services of the driver: deleting, the creation mask, sizes and the
// program's own folder; see files.h.
#include "port/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace port {

bool remove_file(const char* name) { return unlink(name) == 0; }

OwnerOnlyFiles::OwnerOnlyFiles() : saved_mask_(umask(077)) {}

OwnerOnlyFiles::~OwnerOnlyFiles() { umask(static_cast<mode_t>(saved_mask_)); }

std::int64_t file_size(std::FILE* file) {
  struct stat info {};
  if (file == nullptr || fstat(fileno(file), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::filesystem::path program_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace port
