// Positioned reads of a stream's file: a regular file, a stream without a
// descriptor (read through the stream), and a pipe (no reads at positions).
#include "port/file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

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
  for (std::FILE* stream : {file, in_memory}) {
    port::FileReader reader(stream);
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
  std::fclose(in_memory);
  std::fclose(file);
}

TEST(FileReader, APipeCannotBeReadAtPositions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "xyz", 3), 3);
  std::FILE* pipe_end = fdopen(fds[0], "rb");
  port::FileReader reader(pipe_end);
  EXPECT_EQ(read_text(reader, 0, 3), "failed");
  EXPECT_EQ(reader.seek_result(), -1);
  std::fclose(pipe_end);
  close(fds[1]);
}

}  // namespace
