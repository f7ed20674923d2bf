// Hand formatting of the report's lines; see report_text.h.
#include "app/report_text.h"

#include <charconv>

// Appends report fields to one string, padding numbers on the left, and builds a user's block from
// them by chained calls.
ReportText& ReportText::number(std::int64_t value, int width) {
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion fits.
  char digits[24];
  const std::to_chars_result converted = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(converted.ptr - digits);
  // 42 in width 4 gets two blanks; 12345 gets none and stays whole.
  if (length < width) text_.append(static_cast<std::size_t>(width - length), ' ');
  text_.append(digits, static_cast<std::size_t>(length));
  return *this;
}

// The text fields are read up to their zero byte, so each must have one.
void add_user_block(ReportText& report, const USERS& user) {
  report.add("Record: ").number(user.rec_num, 4).add("   ").add(user.u_userid).add("\n");
  report.add("Password: ********   Priv: ").number(user.sec_level, 2).add("   Logons: ");
  report.number(user.times_on, 4).add("  Last on: ").add(user.last_on).add("\n");
  report.add("Phone#: ").add(user.u_phone).add("  Real name (country): ").add(user.u_name).add("\n");
  report.add(user.u_address1).add("\n");
  if (user.u_address2[0] != '\0') report.add(user.u_address2).add("\n");
  report.add(user.u_city).add(" ").add(user.u_state).add(" ").add(user.u_zip).add("\n");
}
