// The independent readers of the engine's files, run as scripts: Python's
// dbfread (dbf_dump.py), an NDX checker of our own written from the published
// layout (ndx_check.py) and Perl's XBase::Index (ndx_walk.pl).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"

namespace xbase_testing {

// Runs a script of tests/xbase with `arguments` in the current folder; its
// exit status and output.
inline std::pair<int, std::string> run_script(const std::string& script, const std::string& arguments) {
  const bool perl = script.ends_with(".pl");
  const std::string command = std::string(perl ? "/usr/bin/perl '" : "/usr/bin/python3 '") +
                              testing_support::source_path("tests/xbase/" + script).string() + "' " + arguments;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
  return {pclose(pipe), output};
}

struct IndexOn {
  const char* index;  // file name
  const char* field;  // the key field
};

// Both index readers' verdict on each index of `data`, each expected to
// hold `keys` entries (for a unique index: the first record of each key).
inline void expect_sound(const std::string& data, std::initializer_list<IndexOn> indexes, long keys,
                         bool unique = false) {
  for (const IndexOn& on : indexes) {
    SCOPED_TRACE(on.index);
    const auto [status, output] = run_script("ndx_check.py", data + " " + on.index);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("keys=" + std::to_string(keys) + " "), std::string::npos) << output;
    const auto [perl_status, perl_output] =
        run_script("ndx_walk.pl", data + " " + on.index + " " + on.field + (unique ? " unique" : ""));
    EXPECT_EQ(perl_status, 0) << perl_output;
    EXPECT_EQ(perl_output, "OK keys=" + std::to_string(keys) + "\n");
  }
}

}  // namespace xbase_testing
