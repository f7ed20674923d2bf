// The engine's file access on the real file system: what replacing a file
// does to the old one and to what else points at it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "xbase/file_access.h"

namespace {

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::uint64_t size_of(xbase::File& file) {
  std::uint64_t bytes = 0;
  EXPECT_EQ(file.size(bytes), 0);
  return bytes;
}

class FileAccessTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

// The old file's last reference goes on a worker thread: once the replaced
// files are settled, nothing of the old one is left open, and a second name
// of the old file still shows its bytes.
TEST_F(FileAccessTest, ReplacingLeavesTheOldFileToItsOtherNamesAndNothingOpen) {
  dir_.write_file("KEYS.DBF", "an earlier run's records");
  ASSERT_EQ(link("KEYS.DBF", "KEPT.DBF"), 0);
  const std::size_t before = open_descriptors();
  {
    std::unique_ptr<xbase::File> file;
    ASSERT_EQ(xbase::posix_file_system().create("KEYS.DBF", xbase::CreateMode::kReplace, file), 0);
    EXPECT_EQ(size_of(*file), 0u);
    const std::string bytes = "new";
    ASSERT_EQ(file->write_at(0, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}), 0);
  }
  xbase::settle_replaced_files();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(dir_.read_file("KEYS.DBF"), "new");
  EXPECT_EQ(dir_.read_file("KEPT.DBF"), "an earlier run's records");
}

// A temporary file is closed on a worker thread too: nothing of it is left
// open once the files are settled, and it never had a name in the folder.
TEST_F(FileAccessTest, ATemporaryFileIsClosedOnceSettledAndLeavesNothing) {
  const std::size_t before = open_descriptors();
  {
    std::unique_ptr<xbase::File> file;
    ASSERT_EQ(xbase::posix_file_system().create_temporary(".", file), 0);
    const std::string bytes = "runs put aside";
    ASSERT_EQ(file->write_at(0, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}), 0);
    EXPECT_EQ(size_of(*file), bytes.size());
  }
  xbase::settle_replaced_files();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

// A name that is a symbolic link is replaced itself: the file it points to
// is neither written nor removed.
TEST_F(FileAccessTest, ReplacingASymbolicLinkLeavesItsTargetAlone) {
  dir_.write_file("TARGET", "not the engine's");
  ASSERT_EQ(symlink("TARGET", "KEYS1.NDX"), 0);
  {
    std::unique_ptr<xbase::File> file;
    ASSERT_EQ(xbase::posix_file_system().create("KEYS1.NDX", xbase::CreateMode::kReplace, file), 0);
    EXPECT_EQ(size_of(*file), 0u);
  }
  EXPECT_FALSE(std::filesystem::is_symlink("KEYS1.NDX"));
  EXPECT_EQ(dir_.read_file("TARGET"), "not the engine's");
}

TEST_F(FileAccessTest, ReplacingANameThatDoesNotExistCreatesIt) {
  std::unique_ptr<xbase::File> file;
  ASSERT_EQ(xbase::posix_file_system().create("NEW.DBF", xbase::CreateMode::kReplace, file), 0);
  file.reset();
  EXPECT_TRUE(std::filesystem::exists("NEW.DBF"));
}

}  // namespace
