// The few file services the driver asks of the operating system beyond
// opening and reading: deleting, the creation mask, sizes, and where the
// program itself lives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace port {

// Deletes the file `name`; safe inside a signal handler. False when nothing
// was deleted (also when there was no such file).
bool remove_file(const char* name);

// While an object lives, new files are readable and writable by their owner
// only; the earlier creation mask comes back with its end.
class OwnerOnlyFiles {
 public:
  OwnerOnlyFiles();
  ~OwnerOnlyFiles();
  OwnerOnlyFiles(const OwnerOnlyFiles&) = delete;
  OwnerOnlyFiles& operator=(const OwnerOnlyFiles&) = delete;

 private:
  unsigned int saved_mask_;
};

// The size in bytes of an open file; -1 when it cannot be told.
std::int64_t file_size(std::FILE* file);

// The folder that holds the running program; empty when it cannot be told.
std::filesystem::path program_folder();

}  // namespace port
