// Groups as CSV (RFC 4180, LF line ends, UTF-8): one row per user, each row
// with its group's number, item and key.
#include <charconv>
#include <cstdint>
#include <utility>

#include "app/group_writer.h"

namespace {

constexpr std::string_view kHeader =
    "group,item,key,record,userid,name,phone,address1,address2,city,state,zip,security,logons,"
    "last_on\n";

// Numbers are the tool's own and written as they are: the formula guard is
// for texts that callers typed, and a logon count of -1 is a number, not a
// formula, which a spreadsheet should sort as one.
void append_number(std::string& out, std::int32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

bool starts_formula(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t';
}

// One pass with plain compares: a find_first_of over the four characters
// would search the set once for every character of the text.
bool needs_quotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// A text: a leading = + - @ or tab gets a single quote in front, so that a
// spreadsheet takes it as text and does not run it as a formula; a text with
// a comma, a double quote, CR or LF is quoted, its double quotes doubled.
void append_text(std::string& out, std::string_view text) {
  const bool quoted = needs_quotes(text);
  if (quoted) out += '"';
  if (starts_formula(text)) out += '\'';
  if (!quoted) {
    out += text;  // no double quote to double
    return;
  }
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class CsvGroupWriter final : public GroupWriter {
 public:
  CsvGroupWriter(char dup_item, OutputSink sink) : GroupWriter(dup_item, std::move(sink)) {
    output() += kHeader;
  }

 private:
  // The columns every row of the group starts with, made once a group.
  void start_group(std::string_view key) override {
    row_start_.clear();
    append_number(row_start_, group_number());
    row_start_ += ',';
    row_start_ += item_name();
    row_start_ += ',';
    if (!password_mode()) append_text(row_start_, utf8_text(key));
    row_start_ += ',';
  }

  // The rest of a row depends on the user alone.
  UserTextMaker user_text_maker() const override { return append_user_columns; }

  void write_user(const USERS& user) override {
    output() += row_start_;
    append_user_columns(user, scratch_, output());
  }

  void write_prepared_user(std::string_view text) override {
    output() += row_start_;
    output() += text;
  }

  // The user's columns and the row's end.
  static void append_user_columns(const USERS& user, std::string& scratch, std::string& out) {
    bool first = true;
    const auto separate = [&] {
      if (!first) out += ',';
      first = false;
    };
    visit_user(
        user, scratch,
        [&](std::string_view, std::int32_t value) {
          separate();
          append_number(out, value);
        },
        [&](std::string_view, std::string_view text) {
          separate();
          append_text(out, text);
        });
    out += '\n';
  }

  void close_group() override {}

  std::string row_start_;
  std::string scratch_;
};

}  // namespace

std::unique_ptr<GroupWriter> make_csv_group_writer(char dup_item, OutputSink sink) {
  return std::make_unique<CsvGroupWriter>(dup_item, std::move(sink));
}
