// Finding the source tree for the tests; see source_tree.h.
#include "tests/support/source_tree.h"

#include <cstdlib>
#include <system_error>

namespace testing_support {

// Finds fixtures for the tests: the environment is read again at each call, and an unset or empty
// TWOFOLD_SOURCE_DIR gives the built-in path.
std::filesystem::path source_tree() {
  const char* root = std::getenv("TWOFOLD_SOURCE_DIR");
  return root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                          : std::filesystem::path(TWOFOLD_BUILT_FROM);
}

std::filesystem::path source_path(const std::string& relative) { return source_tree() / relative; }

bool source_tree_found() {
  // With an error code, a failed lookup gives false instead of an exception.
  std::error_code error;
  return std::filesystem::is_regular_file(source_path("schema/keys.d"), error);
}

}  // namespace testing_support
