// What the fuzz targets share: checks that end the process with a message,
// the target's own work folder, and the glue to libFuzzer. Each target file
// defines one entry function that takes any bytes; the libFuzzer build calls
// it from LLVMFuzzerTestOneInput, and the corpus replay test of the ordinary
// build calls it for every corpus file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fuzz_support {

using Bytes = std::span<const std::uint8_t>;

// Ends the process with `what` on standard error when `ok` is false, so that
// both libFuzzer and the replay test see the broken property as a crash.
void expect(bool ok, const char* target, const char* what);

// Names the input being tried, for the message of a broken property.
void name_input(const std::string& name);

// Writes `bytes` as the file `name` of the current folder, replacing it.
void write_file(const std::string& name, Bytes bytes);

// Removes the file `name` of the current folder, if there.
void remove_file(const std::string& name);

// Takes `count` bytes from the front of `input` (zero bytes where it runs
// short) and drops them from it.
std::uint32_t take_le(Bytes& input, int count);

// For a libFuzzer process: a fresh temporary folder for the targets' files
// (removed at the end), a console that never waits, and standard output
// discarded.
void make_work_folder();

// Makes the work folder current for its lifetime, when there is one (the
// replay test has none: its test's own folder is current). libFuzzer itself
// keeps the folder it was started in, for its corpus and findings.
class InWorkFolder {
 public:
  InWorkFolder();
  ~InWorkFolder();
  InWorkFolder(const InWorkFolder&) = delete;
  InWorkFolder& operator=(const InWorkFolder&) = delete;

 private:
  int previous_ = -1;
};

}  // namespace fuzz_support

// The libFuzzer entry points of a target whose entry function is `entry`.
#ifdef TWOFOLD_LIBFUZZER
#define TWOFOLD_FUZZ_TARGET(entry)                                                   \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                               \
    fuzz_support::make_work_folder();                                                 \
    return 0;                                                                        \
  }                                                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return entry(data, size);                                                        \
  }
#else
#define TWOFOLD_FUZZ_TARGET(entry)
#endif

// The entry functions, one per kind of outside input. Each works on files in
// the work folder (InWorkFolder) and returns 0.
int fuzz_schema_loader(const std::uint8_t* data, std::size_t size);
int fuzz_user_log(const std::uint8_t* data, std::size_t size);
int fuzz_engine_files(const std::uint8_t* data, std::size_t size);
int fuzz_codecs(const std::uint8_t* data, std::size_t size);
