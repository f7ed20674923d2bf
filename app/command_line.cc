// The command line: options through getopt_long, then the positional
// arguments as they always were; the usage text and the warnings.
#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "port/output.h"
#include "util/ascii.h"
#include "util/decimal.h"

namespace {

using util::is_digit;
using util::is_white;

// The options, by the value getopt_long gives for each. A new option is one
// more entry here and one more case in take_option().
enum OptionCode : int { kOptionHelp = 256, kOptionVersion, kOptionNoProgress, kOptionFormat, kOptionFold };

constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {"no-progress", no_argument, nullptr, kOptionNoProgress},
    {"format", required_argument, nullptr, kOptionFormat},
    {"fold", no_argument, nullptr, kOptionFold},
    {nullptr, 0, nullptr, 0},
};

// "+": options end at the first argument that is not one (no permutation);
// ":": a missing option argument is told apart from an unknown option.
// There are no short options.
constexpr const char* kShortOptions = "+:";

// The names --format takes.
struct FormatName {
  const char* name;
  GroupFormat format;
};
constexpr FormatName kFormatNames[] = {{"csv", GroupFormat::kCsv}, {"json", GroupFormat::kJsonLines}};

// The usage text keeps the program's old DOS form (TWOFOLD in capitals, the
// printer as >prn:): the report and its readers know it so.
constexpr const char* kUsageText =
    "     Twofold\n"
    "\n"
    "Usage: TWOFOLD dup_item [area_code] [start_rec]\n"
    "  Where dup_item is...   p - password\n"
    "                         n - phone number\n"
    "                         a - address\n"
    "                         r - real name\n"
    "This program will report on duplicates in your USERLOG.BBS file\n"
    "To run the report to the printer, just do redirection.  Example:\n"
    "  TWOFOLD >prn: n 216\n";

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

// Ends the parse with the usage text and the reason on a line of its own.
bool refuse(CommandLine& line, std::string reason) {
  line.verdict = CommandLineVerdict::kUsage;
  line.warnings.push_back("twofold: " + std::move(reason));
  return false;
}

bool take_format(const char* name, CommandLine& line) {
  for (const FormatName& known : kFormatNames) {
    if (std::strcmp(name, known.name) == 0) {
      line.data_format = known.format;
      return true;
    }
  }
  return refuse(line, "unknown format " + quoted(name) + " for --format (csv or json)");
}

// What the option getopt_long returned does to the command line: `text` is
// the argument that held it, `value` its value. False when the options end
// the parse (help, version, an unknown option or format).
bool take_option(int code, const char* text, const char* value, CommandLine& line) {
  switch (code) {
    case kOptionHelp:
      line.verdict = CommandLineVerdict::kHelp;
      return false;
    case kOptionVersion:
      line.verdict = CommandLineVerdict::kVersion;
      return false;
    case kOptionNoProgress:
      line.progress = false;
      return true;
    case kOptionFormat:
      return take_format(value, line);
    case kOptionFold:
      line.fold = true;
      return true;
    case ':':  // getopt_long names the option in optopt
      return refuse(line, "option " + quoted(text) + " needs a value" +
                              (optopt == kOptionFormat ? " (csv or json)" : ""));
    default:
      return refuse(line, "unknown option " + quoted(text));
  }
}

// Reads the options; the index of the first positional argument, or -1 when
// an option decided the verdict.
int read_options(int argc, const char* const* argv, CommandLine& line) {
  optind = 0;  // a fresh scan: glibc starts over from argv[1]
  opterr = 0;  // an unknown option gets our own line
  // getopt_long neither changes the strings nor, without permutation, their
  // order; its interface only lacks the const.
  char* const* arguments = const_cast<char* const*>(argv);
  for (;;) {
    const int code = getopt_long(argc, arguments, kShortOptions, kOptions, nullptr);
    if (code == -1) return optind;
    const char* text = argv[std::min(std::max(optind - 1, 1), argc - 1)];
    if (!take_option(code, text, optarg, line)) return -1;
  }
}

bool is_three_digits(const char* text) {
  return std::strlen(text) == 3 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]);
}

// A start record as written: its sign, its digits' value (held just beyond
// the 32-bit range once it leaves it), and whether anything but digits
// followed.
struct ScannedNumber {
  bool negative = false;
  std::int64_t magnitude = 0;
  bool has_digits = false;
  bool trailing_text = false;
};

constexpr std::int64_t kLowest = -std::int64_t{std::numeric_limits<std::int32_t>::min()};
constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();

ScannedNumber scan_number(const char* text) {
  ScannedNumber number;
  while (is_white(*text)) ++text;
  if (*text == '+' || *text == '-') number.negative = *text++ == '-';
  for (; is_digit(*text); ++text) {
    number.has_digits = true;
    number.magnitude = std::min(number.magnitude * 10 + (*text - '0'), kLowest + 1);
  }
  number.trailing_text = *text != '\0';
  return number;
}

// A start record that is not all digits (after white space and a sign) or
// does not fit 32 bits still runs from where the rule puts it, with a word.
void check_start_record(const char* text, std::int32_t start_rec, CommandLine& line) {
  const ScannedNumber number = scan_number(text);
  const char* problem = nullptr;
  if (!number.has_digits || number.trailing_text) {
    problem = "is not a number";
  } else if (number.magnitude > (number.negative ? kLowest : kHighest)) {
    problem = "is out of range";
  }
  if (problem == nullptr) return;
  line.warnings.push_back("twofold: warning: the start record " + quoted(text) + " " + problem +
                          "; starting at record " + std::to_string(start_rec));
}

void take_positionals(int count, const char* const* positional, CommandLine& line) {
  const char item = count > 0 ? util::to_lower_ascii(positional[0][0]) : '\0';
  if (item == '\0' || std::strchr("pnar", item) == nullptr) return;
  line.dup_item = item;
  if (item == 'n' && count < 2) {
    line.verdict = CommandLineVerdict::kAreaCodeMissing;
    return;
  }
  if (count > 1) {
    std::snprintf(line.area_code, sizeof line.area_code, "%.3s", positional[1]);
    if (!is_three_digits(positional[1])) {
      line.warnings.push_back("twofold: warning: the area code " + quoted(positional[1]) +
                              " is not three digits; using " + quoted(line.area_code));
    }
  }
  if (count > 2) {
    line.start_rec = parse_record_number(positional[2]);
    check_start_record(positional[2], line.start_rec, line);
  }
  line.verdict = CommandLineVerdict::kRun;
}

}  // namespace

std::int32_t parse_record_number(const char* text) { return util::parse_int32(text); }

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  const int first = read_options(argc, argv, line);
  if (first < 0) return line;
  take_positionals(argc - first, argv + first, line);
  return line;
}

void print_usage() { port::tell("%s", kUsageText); }

// Its last line, too, names the program as DOS did.
void print_area_code_missing() {
  port::tell(
      "I need to make all phone numbers follow the same format.  Therefore,\n"
      "please tell me your 3-digit area-code as part of the command-line:\n"
      "     TWOFOLD n area_code\n");
}

void print_help() { port::out(kUsageText); }

void print_version() { port::out("twofold " TWOFOLD_VERSION "\n"); }
