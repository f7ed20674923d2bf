// What the fuzz targets share: a quiet console, a work folder of the
// target's own, and the checks that end the process with a message.
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "port/console.h"

namespace fuzz_support {
namespace {

class QuietConsole : public port::Console {
 public:
  void clear_screen() override {}
  void wait_key() override {}
};

QuietConsole quiet_console;
// Empty until make_work_folder runs; InWorkFolder takes that as having no folder to enter.
std::filesystem::path work_folder;
std::string input_name;

void remove_work_folder() {
  // The error code overload keeps a failed removal from throwing while the process exits.
  std::error_code error;
  std::filesystem::remove_all(work_folder, error);
}

}  // namespace

void expect(bool ok, const char* target, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: broken property: %s%s%s\n", target, what, input_name.empty() ? "" : ", input ",
               input_name.c_str());
  std::abort();
}

void name_input(const std::string& name) { input_name = name; }

void write_file(const std::string& name, Bytes bytes) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  expect(fd >= 0, "fuzz support", "the work folder takes a file");
  std::size_t done = 0;
  // write may take only part of the bytes, so the rest is offered again; an empty input leaves an
  // empty file.
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    expect(written > 0, "fuzz support", "the work folder takes the bytes");
    done += static_cast<std::size_t>(written);
  }
  close(fd);
}

void remove_file(const std::string& name) { unlink(name.c_str()); }

std::uint32_t take_le(Bytes& input, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t byte = input.empty() ? 0 : input.front();
    if (!input.empty()) input = input.subspan(1);
    // The first byte is the lowest: 0x34 0x12 with a count of 2 gives 0x1234, and 0x34 alone gives
    // 0x34. A count above 4 would shift past the 32 bits.
    value |= byte << (8 * i);
  }
  return value;
}

void make_work_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "twofold-fuzz-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern names the real folder only
  // after this call.
  expect(mkdtemp(pattern.data()) != nullptr, "fuzz support", "a temporary folder can be made");
  work_folder = pattern;
  std::atexit(remove_work_folder);
  port::set_console(&quiet_console);
  // Broken properties stay visible, since expect writes to standard error.
  expect(std::freopen("/dev/null", "w", stdout) != nullptr, "fuzz support", "/dev/null opens");
}

InWorkFolder::InWorkFolder() {
  if (work_folder.empty()) return;
  // An open descriptor leads back to the starting folder without its path; previous_ stays -1 when
  // there is no work folder, and the destructor then does nothing.
  previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  expect(previous_ >= 0 && chdir(work_folder.c_str()) == 0, "fuzz support", "the work folder is reachable");
}

InWorkFolder::~InWorkFolder() {
  if (previous_ < 0) return;
  expect(fchdir(previous_) == 0, "fuzz support", "the starting folder is reachable again");
  close(previous_);
}

}  // namespace fuzz_support
