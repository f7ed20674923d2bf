// Positioned reads of a stream's file: a regular file, a stream without a
// descriptor (read through the stream), and a pipe (no reads at positions),
// each through the stream's description and through one of the reader's own.
#include "port/file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using Description = port::FileReader::Description;
constexpr Description kDescriptions[] = {Description::kStream, Description::kOwn};

std::ptrdiff_t open_descriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

std::string read_text(port::FileReader& reader, std::uint64_t offset, std::size_t count) {
  std::array<unsigned char, 64> bytes{};
  const std::optional<std::size_t> got = reader.read_at(offset, std::span(bytes.data(), count));
  return got ? std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*got)) : "failed";
}

TEST(FileReader, ReadsAtPositionsUpToTheEnd) {
  testing_support::TempDir dir;
  dir.write_file("file", "0123456789");
  std::FILE* file = std::fopen("file", "rb");
  char memory_bytes[] = "abcdefghij";
  std::FILE* in_memory = fmemopen(memory_bytes, 10, "rb");
  ASSERT_EQ(fileno(in_memory), -1);
  for (const Description description : kDescriptions) {
    for (std::FILE* stream : {file, in_memory}) {
      SCOPED_TRACE(description == Description::kOwn ? "own description" : "the stream's");
      port::FileReader reader(stream, description);
      const char first = stream == file ? '0' : 'a';
      const std::string all = stream == file ? "0123456789" : "abcdefghij";
      EXPECT_EQ(read_text(reader, 7, 3), all.substr(7));
      EXPECT_EQ(read_text(reader, 0, 4), all.substr(0, 4));
      EXPECT_EQ(read_text(reader, 8, 10), all.substr(8));  // short at the end
      EXPECT_EQ(read_text(reader, 10, 5), "");
      // A memory stream cannot be sought past its end, as fseeko shows.
      EXPECT_EQ(read_text(reader, 1000, 5), stream == file ? "" : "failed");
      EXPECT_EQ(read_text(reader, 0, 1), std::string(1, first));
    }
  }
  std::fclose(in_memory);
  std::fclose(file);
}

TEST(FileReader, APipeCannotBeReadAtPositions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "xyz", 3), 3);
  std::FILE* pipe_end = fdopen(fds[0], "rb");
  for (const Description description : kDescriptions) {
    port::FileReader reader(pipe_end, description);
    EXPECT_EQ(read_text(reader, 0, 3), "failed");
    EXPECT_EQ(reader.seek_result(), -1);
  }
  std::fclose(pipe_end);
  close(fds[1]);
}

// A description of its own is opened for a regular file only, reads the
// stream's file even once the name leads elsewhere, and closes with the
// reader.
TEST(FileReader, ADescriptionOfItsOwnIsTheSameFileAndClosesWithTheReader) {
  testing_support::TempDir dir;
  dir.write_file("file", "0123456789");
  std::FILE* file = std::fopen("file", "rb");
  ASSERT_NE(file, nullptr);
  dir.write_file("other", "abcdefghij");
  std::filesystem::rename("other", "file");
  const std::ptrdiff_t before = open_descriptors();
  {
    port::FileReader reader(file, Description::kOwn);
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(read_text(reader, 2, 3), "234");
  }
  EXPECT_EQ(open_descriptors(), before);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* pipe_end = fdopen(fds[0], "rb");
  {
    const port::FileReader reader(pipe_end, Description::kOwn);
    EXPECT_EQ(open_descriptors(), before + 2);  // the pipe's two ends alone
  }
  std::fclose(pipe_end);
  close(fds[1]);
  std::fclose(file);
}

}  // namespace
