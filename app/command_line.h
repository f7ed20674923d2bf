// The command line: TWOFOLD dup_item [area_code] [start_rec].
#pragma once

#include <cstdint>

enum class CommandLineVerdict {
  kRun,              // the arguments make a run
  kUsage,            // no item, or an unknown one: show the usage text
  kAreaCodeMissing,  // phone numbers without an area code
};

struct CommandLine {
  CommandLineVerdict verdict = CommandLineVerdict::kUsage;
  char dup_item = '\0';       // 'p', 'n', 'a' or 'r' for a run
  char area_code[4] = {};     // the second argument's first three characters
  std::int32_t start_rec = 0; // the third argument, 0 when absent
};

// Reads the arguments as the run takes them: only the first character of the
// item counts, lower-cased.
CommandLine parse_command_line(int argc, const char* const* argv);

// Decimal number as the start record takes it: leading white space, an
// optional sign, digits up to the first other character; no digits give 0.
// Numbers beyond 32 bits are held at the nearest 32-bit value.
std::int32_t parse_record_number(const char* text);

// The usage text and the area-code message, on standard output.
void print_usage();
void print_area_code_missing();
