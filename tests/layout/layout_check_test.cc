// The layout check: field names with a bad first character, and names
// that occur twice in one database.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/layout/schema.h"

namespace {

// Runs dblayver over small databases built in memory and compares both the message it prints and
// its result: 0 for no fault, 1 for a repeated name, 2 for a bad first character. Only the
// database name, field count and field names are set, the rest stays zero. Each row expects at
// most one message, that of the first fault met.
db_layout database(const char* name, const std::vector<std::string>& fields) {
  db_layout d{};
  std::snprintf(d.db_name, sizeof d.db_name, "%s", name);
  d.num_flds = static_cast<std::int16_t>(fields.size());
  for (std::size_t j = 0; j < fields.size(); ++j) {
    std::snprintf(d.fld_name[j], sizeof d.fld_name[j], "%s", fields[j].c_str());
  }
  return d;
}

TEST(LayoutCheck, NamesEveryBadOrRepeatedFieldName) {
  struct Row {
    const char* what;
    std::vector<std::vector<std::string>> databases;
    // Kept apart from the number of databases built, so that a row can leave a faulty one outside
    // the checked range.
    int num_files;
    std::string message;
    int result;
  };
  // In the first row elements 2 and 3 both repeat element 0, yet only 2 is reported, since the
  // check ends at the first fault. In the row that tests the order, the repeat at element 1 hides
  // the bad name at element 2.
  const Row rows[] = {
      {"repeated name, the later element first", {{"A", "B", "A", "A"}}, 1,
       "Error in file DB0, fldname A duplicated in element 2 and 0\n", 1},
      {"upper and lower case differ", {{"Name", "NAME", "name"}}, 1, "", 0},
      {"the same name in two databases", {{"key"}, {"key"}}, 2, "", 0},
      {"digit first", {{"ok", "1st"}}, 1, "Field 1st has invalid first character\n", 2},
      {"code just below A", {{"@at"}}, 1, "Field @at has invalid first character\n", 2},
      {"code 128 and up", {{"\xC4rger"}}, 1, "Field \xC4rger has invalid first character\n", 2},
      {"empty name", {{""}}, 1, "Field  has invalid first character\n", 2},
      {"fields are tested in order", {{"A", "A", "1"}}, 1,
       "Error in file DB0, fldname A duplicated in element 1 and 0\n", 1},
      {"a later database with a bad name", {{"a"}, {"b", "b"}}, 2,
       "Error in file DB1, fldname b duplicated in element 1 and 0\n", 1},
      {"only num_files databases are checked", {{"a"}, {"b", "b"}}, 1, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<db_layout> d;
    for (const auto& fields : row.databases) {
      // The size is read before the push, so the databases are named DB0, DB1 and so on, as the
      // messages expect.
      d.push_back(database(("DB" + std::to_string(d.size())).c_str(), fields));
    }
    testing::internal::CaptureStdout();
    const int result = dblayver(d.data(), row.num_files);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.message);
    EXPECT_EQ(result, row.result);
  }
}

}  // namespace
