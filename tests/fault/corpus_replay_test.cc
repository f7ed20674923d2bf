// Every case of the fuzz corpus, replayed through its target's entry function
// in the ordinary build, so that a fault once found stays fixed. A broken
// property ends the test program with the target's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/recording_console.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"

namespace {

// Pairs a corpus folder with the function that takes its files' bytes; the table of pairs becomes
// one parameterized test each. A test first gathers the folder's paths, then reads, names and runs
// each file in turn, under one recording console but with a new TempDir per file. The entry's
// result is ignored, so a return counts as a pass.
struct Target {
  const char* corpus;
  int (*entry)(const std::uint8_t*, std::size_t);
};

// The first string is both the folder's name and the test's name suffix, so it may hold only
// letters, digits and underscores.
const Target kTargets[] = {
    {"schema_loader", fuzz_schema_loader},
    {"user_log", fuzz_user_log},
    {"engine_files", fuzz_engine_files},
    {"codecs", fuzz_codecs},
};

// googletest finds this by argument-dependent lookup, so it must stay in Target's namespace;
// otherwise failures show the struct's raw bytes.
void PrintTo(const Target& target, std::ostream* os) { *os << target.corpus; }

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryCaseKeepsItsProperties) {
  TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
  const std::filesystem::path folder =
      testing_support::source_path("tests/fuzz/corpus") / GetParam().corpus;
  std::vector<std::filesystem::path> cases;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) cases.push_back(entry.path());
  // Without this check an empty folder would pass with nothing replayed.
  ASSERT_FALSE(cases.empty()) << "no corpus in " << folder;
  const testing_support::ScopedRecordingConsole console;
  for (const std::filesystem::path& path : cases) {
    const std::string bytes = read_all(path);
    const testing_support::TempDir dir;
    // Must precede the entry call: a broken property ends the process, leaving no later chance to
    // name the file.
    fuzz_support::name_input(path.string());
    testing::internal::CaptureStdout();
    GetParam().entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.corpus); });

}  // namespace
