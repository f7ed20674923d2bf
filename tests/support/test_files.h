// Files for the tests: reading one whole, the work files a run left, and
// sample user files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// The data and index files (.DBF, .NDX) in `folder`, by name in name order.
std::vector<std::string> work_files(const std::filesystem::path& folder);

// Writes a sample user file of `users` users with mkuserlog (seed 9, 20% of
// them sharing an item with another); fails the test when mkuserlog does.
void make_user_file(const std::filesystem::path& path, int users);

}  // namespace testing_support
