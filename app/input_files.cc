// Finding the user file in any spelling of its name, and the schema files
// beside the program or where it is installed.
#include "app/input_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "port/files.h"
#include "util/ascii.h"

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
                      return util::to_lower_ascii(a) == b;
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
    if (is_user_file_name(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), earlier);
  return names;
}

// Why a spelling that is there is no user file: 0 for a regular file.
int not_a_file(const std::string& name) {
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  if (error) return error.value();
  if (fs::is_regular_file(status)) return 0;
  if (!fs::exists(status)) return ENOENT;  // a link to nowhere
  return fs::is_directory(status) ? EISDIR : EINVAL;
}

}  // namespace

std::FILE* open_user_file(int* reason) {
  int first_reason = 0;
  const auto failed = [&first_reason](int error) {
    if (first_reason == 0) first_reason = error != 0 ? error : EIO;
  };
  for (const std::string& name : user_file_candidates()) {
    if (const int error = not_a_file(name); error != 0) {
      failed(error);
      continue;
    }
    errno = 0;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      failed(errno);
      continue;
    }
    // The readers read it at positions (port/file_reader), not through the
    // stream's buffer.
    return file;
  }
  if (reason != nullptr) *reason = first_reason != 0 ? first_reason : ENOENT;
  return nullptr;
}

void find_schema_file(const char* name, char* path, std::size_t size) {
  std::vector<fs::path> candidates = {fs::path(name)};
  const fs::path folder = port::program_folder();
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
