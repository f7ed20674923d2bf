// The data formats: the users who share a key, written group by group as CSV
// or as JSON Lines for a program or a spreadsheet to act on, in place of the
// printed report. A group is every user of a run of equal, non-blank stored
// keys in index order; the caller (the scan) finds the runs and hands each
// group's users over in walk order.
//
// Texts are written without their trailing blanks and converted from code
// page 437 to UTF-8. In password mode no key is written and no user carries a
// password. Output collects in a buffer that goes to the sink in large pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/records.h"

enum class GroupFormat { kCsv, kJsonLines };

// Where the written data goes: port::out in the program, a string in tests.
using OutputSink = std::function<void(std::string_view)>;

class GroupWriter {
 public:
  virtual ~GroupWriter() = default;
  GroupWriter(const GroupWriter&) = delete;
  GroupWriter& operator=(const GroupWriter&) = delete;

  // Starts the next group, numbered from 1, of the users who share the
  // stored key `key`; a group still open is ended first.
  void begin_group(std::string_view key);
  // One user of the open group, as the user log reader read it.
  // REQUIRES: a group is open.
  void add_user(const USERS& user);
  // The function that makes a user's text, which in every format depends on
  // the user alone, so that the threads that read the users make it;
  // add_prepared_user() writes it.
  virtual UserTextMaker user_text_maker() const = 0;
  // One user of the open group, as user_text_maker() made its text.
  // REQUIRES: a group is open.
  void add_prepared_user(std::string_view text);
  // Ends the open group, if any.
  void end_group();
  // Ends the open group and hands everything still buffered to the sink.
  // Call after the last group; nothing may be written after it, and a
  // second call does nothing.
  void finish();

 protected:
  GroupWriter(char dup_item, OutputSink sink);

  // Hooks of a format, called by the public functions above.
  virtual void start_group(std::string_view key) = 0;
  virtual void write_user(const USERS& user) = 0;
  virtual void write_prepared_user(std::string_view text) = 0;
  virtual void close_group() = 0;

  // The item's name as the formats write it: "password", "phone", ...
  std::string_view item_name() const { return item_name_; }
  bool password_mode() const { return password_mode_; }
  std::int32_t group_number() const { return group_number_; }
  // The output not yet handed to the sink; formats append to it.
  std::string& output() { return output_; }

  // `text` (code page 437, at most `capacity` bytes looked at, up to a zero
  // byte) without trailing blanks, as UTF-8, made in `buffer`. The view
  // holds until the buffer's next use.
  static std::string_view utf8_text(const char* text, std::size_t capacity, std::string& buffer);
  template <std::size_t N>
  static std::string_view utf8_text(const char (&field)[N], std::string& buffer) {
    return utf8_text(field, N, buffer);
  }
  std::string_view utf8_text(std::string_view text) { return utf8_text(text.data(), text.size(), converted_); }

  // The columns of one user, in the order both formats write them: calls
  // number(name, value) for the numbers and text(name, utf8) for the texts,
  // each text made in `buffer`.
  template <typename Number, typename Text>
  static void visit_user(const USERS& user, std::string& buffer, Number number, Text text) {
    number("record", user.rec_num);
    text("userid", utf8_text(user.u_userid, buffer));
    text("name", utf8_text(user.u_name, buffer));
    text("phone", utf8_text(user.u_phone, buffer));
    text("address1", utf8_text(user.u_address1, buffer));
    text("address2", utf8_text(user.u_address2, buffer));
    text("city", utf8_text(user.u_city, buffer));
    text("state", utf8_text(user.u_state, buffer));
    text("zip", utf8_text(user.u_zip, buffer));
    number("security", user.sec_level);
    number("logons", user.times_on);
    text("last_on", utf8_text(user.last_on, buffer));
  }
  template <typename Number, typename Text>
  void visit_user(const USERS& user, Number number, Text text) {
    visit_user(user, converted_, number, text);
  }

 private:
  void hand_over_if_full();

  std::string_view item_name_;
  bool password_mode_;
  OutputSink sink_;
  std::string output_;
  std::string converted_;
  std::int32_t group_number_ = 0;
  bool group_open_ = false;
  bool finished_ = false;
};

// The writer of `format` for the item `dup_item` ('p', 'n', 'a' or 'r').
std::unique_ptr<GroupWriter> make_group_writer(GroupFormat format, char dup_item, OutputSink sink);

// RFC 4180 with LF line ends: a header row, then one row per user. Its header
// goes into the output at once, so a run without groups gives a valid file.
std::unique_ptr<GroupWriter> make_csv_group_writer(char dup_item, OutputSink sink);
// One JSON object per group and line, its users in an array.
std::unique_ptr<GroupWriter> make_json_lines_group_writer(char dup_item, OutputSink sink);
