// A fresh temporary folder that a test works in: it becomes the current
// directory for the object's lifetime and is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `name` inside the folder.
  void write_file(const std::string& name, const std::string& bytes) const;
  // The whole content of `name` inside the folder ("" if missing).
  std::string read_file(const std::string& name) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Path of a file in the source tree (TWOFOLD_SOURCE_DIR, set by CTest).
std::filesystem::path source_path(const std::string& relative);

// Path of a file in the build tree (TWOFOLD_BINARY_DIR, set by CTest).
std::filesystem::path binary_path(const std::string& relative);

}  // namespace testing_support
