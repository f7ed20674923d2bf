// Shared pieces of the access tests: layouts built from a table of fields,
// their files made through the engine, and a fixture that works in a fresh
// folder with a recording console and leaves the engine with nothing open.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "db/layout/db_layout.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"

namespace access_testing {

struct FieldSpec {
  const char* name;
  char code;
  int db_len;
  int dec_pos = 0;
  char index_flag = ' ';
};

// Fills `db` as the schema loader would: closed, unpinned, counter 0, one
// index per marked field, named by the database name cut to 7 characters and
// the index number from 1.
void describe(db_layout& db, const char* name, std::initializer_list<FieldSpec> fields);

// A fresh MYDBINFO for `num_files` databases and the given limit.
MYDBINFO pool_info(int num_files, int max_files_openable);

// Makes the data file and the index files of `db` like file creation, with
// unique indexes when asked. Closes them again unless `leave_open`.
void create_files(const db_layout& db, bool unique = false, bool leave_open = false);

// Names parameterized cases by their `name` member.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// The error log starts out unopenable (see make_log_unopenable), so that an
// unexpected database failure fails the test instead of ending the program.
class AccessTest : public ::testing::Test {
 protected:
  AccessTest();
  ~AccessTest() override;

  // Points the error log at a folder, so that dberror reports that it
  // cannot open it and returns instead of ending the program.
  static void make_log_unopenable();

  // Standard output of `body`, with everything it printed flushed.
  template <typename Body>
  static std::string output_of(Body body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  testing_support::TempDir dir;
  testing_support::ScopedRecordingConsole console;
};

}  // namespace access_testing
