// Runs tests/app/read_back.py, Python's CSV and JSON readers, on bytes that a
// test wrote, and gives what it listed.
#pragma once

#include <string>
#include <vector>

namespace app_testing {

struct ReadBack {
  int status = -1;                  // the script's exit status
  std::vector<std::string> lines;   // its standard output, line by line
};

// `mode` is one of the script's modes: csv, jsonl, cp437 or bases.
ReadBack read_back(const std::string& mode, const std::string& bytes);

}  // namespace app_testing
