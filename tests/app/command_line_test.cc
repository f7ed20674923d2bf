// The command line as the driver reads it: options before the positional
// arguments, the rules of the three arguments, and the warnings.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Puts a program name in front, as the parser expects argv[0] to hold one, and ends argv with a
// null pointer that argc leaves out: an empty list gives argc 1. The words are a local copy and
// die on return, so nothing the test reads from the result may still point into argv.
CommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "twofold");
  std::vector<const char*> argv;
  // The pointers are taken only once words is complete; a later insertion could move the strings
  // and leave argv dangling.
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

// Brackets keep an empty argument visible in a failure trace: {""} gives "[]", while no arguments
// at all give "".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

// One command line without the program name, and what must come out of it. The item, area code and
// start record count only for kRun and kAreaCodeMissing; in the other rows '\0', "" and 0 merely
// fill the places. The warnings also hold the messages that go with a refused option or format.
struct Case {
  std::vector<std::string> args;
  CommandLineVerdict verdict;
  char item;
  const char* area_code;
  std::int32_t start_rec;
  bool progress;
  std::vector<std::string> warnings;
  // These two have defaults so that rows without --format or --fold can end at their warnings.
  std::optional<GroupFormat> format = std::nullopt;
  bool fold = false;
};

using V = CommandLineVerdict;

// Some rows pin several rules at once: "Phone" is cut to its first letter in lower case, " +7"
// reads as 7, and "12abc" keeps the leading 12 but warns. "--format r" takes r as the value, not
// as the item. Options read before a bad one stay in force, so "--fold --format" still expects
// fold to be true. The lowest start record is written -2147483647 - 1 because 2147483648 alone
// does not fit a 32-bit int.
const Case kCases[] = {
    // As the arguments always were.
    {{"n", "216"}, V::kRun, 'n', "216", 0, true, {}},
    {{"Phone", "216", " +7"}, V::kRun, 'p', "216", 7, true, {}},
    {{"n"}, V::kAreaCodeMissing, 'n', "", 0, true, {}},
    {{}, V::kUsage, '\0', "", 0, true, {}},
    {{""}, V::kUsage, '\0', "", 0, true, {}},
    {{"x", "216"}, V::kUsage, '\0', "", 0, true, {}},
    {{"-"}, V::kUsage, '\0', "", 0, true, {}},
    // After the item everything is positional: no permutation.
    {{"r", "216", "-5"}, V::kRun, 'r', "216", -5, true, {}},
    {{"r", "216", "--no-progress"}, V::kRun, 'r', "216", 0, true,
     {"twofold: warning: the start record '--no-progress' is not a number; starting at record 0"}},
    {{"n", "-21"}, V::kRun, 'n', "-21", 0, true,
     {"twofold: warning: the area code '-21' is not three digits; using '-21'"}},
    // Options before it.
    {{"--no-progress", "a"}, V::kRun, 'a', "", 0, false, {}},
    {{"--no-progress", "--", "n", "216"}, V::kRun, 'n', "216", 0, false, {}},
    {{"--help"}, V::kHelp, '\0', "", 0, true, {}},
    {{"--no-progress", "--version", "r"}, V::kVersion, '\0', "", 0, false, {}},
    {{"--bogus", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown option '--bogus'"}},
    {{"-x", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown option '-x'"}},
    {{"-5"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown option '-5'"}},
    {{"--help=all"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown option '--help=all'"}},
    // Taken as the rules say, with a word about it.
    {{"n", "2165"}, V::kRun, 'n', "216", 0, true,
     {"twofold: warning: the area code '2165' is not three digits; using '216'"}},
    {{"a", "x", "250"}, V::kRun, 'a', "x", 250, true,
     {"twofold: warning: the area code 'x' is not three digits; using 'x'"}},
    {{"r", "216", "abc"}, V::kRun, 'r', "216", 0, true,
     {"twofold: warning: the start record 'abc' is not a number; starting at record 0"}},
    {{"r", "216", "12abc"}, V::kRun, 'r', "216", 12, true,
     {"twofold: warning: the start record '12abc' is not a number; starting at record 12"}},
    {{"r", "216", "99999999999"}, V::kRun, 'r', "216", 2147483647, true,
     {"twofold: warning: the start record '99999999999' is out of range; starting at record 2147483647"}},
    {{"r", "216", "-2147483649"}, V::kRun, 'r', "216", -2147483647 - 1, true,
     {"twofold: warning: the start record '-2147483649' is out of range; starting at record -2147483648"}},
    {{"r", "216", "-2147483648"}, V::kRun, 'r', "216", -2147483647 - 1, true, {}},
    {{"r", "216", "2147483647"}, V::kRun, 'r', "216", 2147483647, true, {}},
    // --format and --fold: with each other and --no-progress, the value in
    // either spelling, the last format given counting.
    {{"--format=csv", "n", "216"}, V::kRun, 'n', "216", 0, true, {}, GroupFormat::kCsv},
    {{"--format", "json", "r"}, V::kRun, 'r', "", 0, true, {}, GroupFormat::kJsonLines},
    {{"--fold", "a"}, V::kRun, 'a', "", 0, true, {}, std::nullopt, true},
    {{"--fold", "--format", "csv", "--no-progress", "p"}, V::kRun, 'p', "", 0, false, {}, GroupFormat::kCsv, true},
    {{"--format=json", "--format=csv", "r"}, V::kRun, 'r', "", 0, true, {}, GroupFormat::kCsv},
    {{"r", "216", "--fold"}, V::kRun, 'r', "216", 0, true,
     {"twofold: warning: the start record '--fold' is not a number; starting at record 0"}},
    // A format that is none of the two, or none at all: the usage text and why.
    {{"--format=xml", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown format 'xml' for --format (csv or json)"}},
    {{"--format=CSV", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown format 'CSV' for --format (csv or json)"}},
    {{"--format=", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown format '' for --format (csv or json)"}},
    {{"--format", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown format 'r' for --format (csv or json)"}},
    {{"--fold", "--format"}, V::kUsage, '\0', "", 0, true,
     {"twofold: option '--format' needs a value (csv or json)"}, std::nullopt, true},
    {{"--fold=yes", "r"}, V::kUsage, '\0', "", 0, true, {"twofold: unknown option '--fold=yes'"}},
};

TEST(CommandLine, ReadsOptionsThenThePositionalArguments) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(joined(c.args));
    const CommandLine line = parse(c.args);
    EXPECT_EQ(line.verdict, c.verdict);
    // The whole list is compared, so a surplus message fails a row as surely as a lacking or
    // reworded one.
    EXPECT_EQ(line.warnings, c.warnings);
    EXPECT_EQ(line.progress, c.progress);
    EXPECT_EQ(line.data_format, c.format);
    EXPECT_EQ(line.fold, c.fold);
    // The checks above hold for every verdict: the --version row still expects progress to be off.
    // Those below need an accepted item, which a missing area code also has: "n" alone expects
    // 'n', "" and 0.
    if (c.verdict != V::kRun && c.verdict != V::kAreaCodeMissing) continue;
    EXPECT_EQ(line.dup_item, c.item);
    // Compares the characters, not the addresses of the two texts.
    EXPECT_STREQ(line.area_code, c.area_code);
    EXPECT_EQ(line.start_rec, c.start_rec);
  }
}

}  // namespace
