// The file services of port/files.h.
#include "port/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

unsigned int mode_of_new_file(const char* name) {
  // O_EXCL refuses an existing file, so the mode seen is the one given at creation: 0666 less the
  // bits of the umask.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  EXPECT_GE(fd, 0) << name;
  struct stat info {};
  fstat(fd, &info);
  close(fd);
  return info.st_mode & 0777;
}

TEST(Files, OwnerOnlyCreationForItsLifetime) {
  const testing_support::TempDir dir;
  // With 022 a plain file gets 0666 & ~022 = 0644, which differs from the 0600 expected under the
  // guard. The umask belongs to the whole process, so the old one is put back at the end.
  const mode_t before = umask(022);
  {
    const port::OwnerOnlyFiles owner_only;
    EXPECT_EQ(mode_of_new_file("private"), 0600u);
  }
  EXPECT_EQ(mode_of_new_file("shared"), 0644u);
  umask(before);
}

TEST(Files, RemoveAndSize) {
  const testing_support::TempDir dir;
  dir.write_file("data", std::string(1234, 'x'));
  std::FILE* file = std::fopen("data", "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(port::file_size(file), 1234);
  std::fclose(file);
  EXPECT_EQ(port::file_size(nullptr), -1);
  EXPECT_TRUE(port::remove_file("data"));
  EXPECT_FALSE(port::remove_file("data"));
}

}  // namespace
