// The report's text, formatted by hand: what "%s", "%ld" and "%4ld" would
// print, without parsing a format for every field of every line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/records.h"

class ReportText {
 public:
  // Text of its own, or appended to `into`.
  ReportText() : text_(own_) {}
  explicit ReportText(std::string& into) : text_(into) {}
  ReportText(const ReportText&) = delete;
  ReportText& operator=(const ReportText&) = delete;

  void clear() { text_.clear(); }
  std::string_view view() const { return text_; }

  ReportText& add(std::string_view text) {
    text_.append(text);
    return *this;
  }
  // The number in decimal, right-justified with spaces in `width` characters
  // (never cut), as "%*ld" prints it.
  ReportText& number(std::int64_t value, int width = 0);

 private:
  std::string own_;
  std::string& text_;
};

// The detail block of `user`: record number, user id, the password as eight
// asterisks, level, log-ons, last-on date, phone, real name and address, the
// second address line only when it is not empty.
void add_user_block(ReportText& report, const USERS& user);
