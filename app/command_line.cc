#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "port/output.h"

namespace {

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::int32_t parse_record_number(const char* text) {
  while (is_white(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, kLimit - 1));
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  const char item = argc > 1 ? lower_ascii(argv[1][0]) : '\0';
  if (item == '\0' || std::strchr("pnar", item) == nullptr) return line;
  line.dup_item = item;
  if (item == 'n' && argc < 3) {
    line.verdict = CommandLineVerdict::kAreaCodeMissing;
    return line;
  }
  if (argc > 2) std::snprintf(line.area_code, sizeof line.area_code, "%.3s", argv[2]);
  if (argc > 3) line.start_rec = parse_record_number(argv[3]);
  line.verdict = CommandLineVerdict::kRun;
  return line;
}

void print_usage() {
  port::tell(
      "     Twofold\n"
      "\n"
      "Usage: TWOFOLD dup_item [area_code] [start_rec]\n"
      "  Where dup_item is...   p - password\n"
      "                         n - phone number\n"
      "                         a - address\n"
      "                         r - real name\n"
      "This program will report on duplicates in your USERLOG.BBS file\n"
      "To run the report to the printer, just do redirection.  Example:\n"
      "  TWOFOLD >prn: n 216\n");
}

void print_area_code_missing() {
  port::tell(
      "I need to make all phone numbers follow the same format.  Therefore,\n"
      "please tell me your 3-digit area-code as part of the command-line:\n"
      "     TWOFOLD n area_code\n");
}
