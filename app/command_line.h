// The command line: twofold [options] dup_item [area_code] [start_rec].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/group_writer.h"

enum class CommandLineVerdict {
  kRun,              // the arguments make a run
  kUsage,            // no item, an unknown one, or an unknown option: the usage text
  kAreaCodeMissing,  // phone numbers without an area code
  kHelp,             // --help: the usage text, as asked for
  kVersion,          // --version
};

struct CommandLine {
  CommandLineVerdict verdict = CommandLineVerdict::kUsage;
  char dup_item = '\0';        // 'p', 'n', 'a' or 'r' for a run
  char area_code[4] = {};      // the second argument's first three characters
  std::int32_t start_rec = 0;  // the third argument, 0 when absent
  bool progress = true;        // false after --no-progress
  // --format=csv or --format=json: the groups as data in place of the report.
  std::optional<GroupFormat> data_format;
  bool fold = false;           // --fold: each key folded before it is stored
  // One line each, for standard error: an unknown option or format, or an
  // area code or start record that the run takes other than it was written.
  std::vector<std::string> warnings;
};

// Reads the options (getopt_long), which come before the positional
// arguments: the first argument that is not an option ends them, so a start
// record of "-5" stays a start record. Of the item only the first character
// counts, lower-cased.
CommandLine parse_command_line(int argc, const char* const* argv);

// Decimal number as the start record takes it: leading white space, an
// optional sign, digits up to the first other character; no digits give 0.
// Numbers beyond 32 bits are held at the nearest 32-bit value.
std::int32_t parse_record_number(const char* text);

// The usage text and the area-code message as failure messages (port::tell);
// the usage text asked for by --help and the version line, on standard
// output only.
void print_usage();
void print_area_code_missing();
void print_help();
void print_version();
