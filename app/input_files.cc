#include "app/input_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef TWOFOLD_SCHEMA_DIR
#define TWOFOLD_SCHEMA_DIR "/usr/local/share/twofold"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserFileName = "userlog.bbs";

bool is_user_file_name(const std::string& name) {
  return std::equal(name.begin(), name.end(), kUserFileName,
                    kUserFileName + std::char_traits<char>::length(kUserFileName),
                    [](char a, char b) {
                      const char lower = a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a;
                      return lower == b;
                    });
}

// Rank of a spelling: the two usual ones first, then name order.
bool earlier(const std::string& a, const std::string& b) {
  const auto rank = [](const std::string& name) {
    return name == kUserFileName ? 0 : name == "USERLOG.BBS" ? 1 : 2;
  };
  return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
}

std::vector<std::string> user_file_candidates() {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(".", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (is_user_file_name(name) && fs::is_regular_file(it->path(), kind_error)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), earlier);
  return names;
}

fs::path program_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

}  // namespace

std::FILE* open_user_file() {
  for (const std::string& name : user_file_candidates()) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    // The readers read it at positions (port/file_reader), not through the
    // stream's buffer.
    if (file != nullptr) return file;
  }
  return nullptr;
}

void find_schema_file(const char* name, char* path, std::size_t size) {
  std::vector<fs::path> candidates = {fs::path(name)};
  const fs::path folder = program_folder();
  if (!folder.empty()) candidates.push_back(folder.parent_path() / "share" / "twofold" / name);
  candidates.push_back(fs::path(TWOFOLD_SCHEMA_DIR) / name);
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && candidate.string().size() < size) {
      std::snprintf(path, size, "%s", candidate.c_str());
      return;
    }
  }
  std::snprintf(path, size, "%s", name);
}
