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

}  // namespace testing_support
