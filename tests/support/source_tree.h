// The source tree, where tests read their fixtures (the shipped schemas, the
// fuzz corpus, the checker scripts): TWOFOLD_SOURCE_DIR when it is set (CTest
// sets it), else the tree the tests were built from, so that a test binary
// run by hand finds it too.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

std::filesystem::path source_tree();

// Path of a file in the source tree.
std::filesystem::path source_path(const std::string& relative);

// Whether the source tree is where source_tree() says (a test binary copied
// elsewhere may not find it).
bool source_tree_found();

}  // namespace testing_support

// For a test that reads the source tree: skips it, saying why, when the tree
// is not there.
#define TWOFOLD_SKIP_WITHOUT_SOURCE_TREE()                                                  \
  if (!::testing_support::source_tree_found())                                              \
  GTEST_SKIP() << "the source tree is not at " << ::testing_support::source_tree().string() \
               << "; set TWOFOLD_SOURCE_DIR to it"
