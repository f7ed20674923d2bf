// The part of the group writers that every format shares: group numbering,
// the item's name, texts as UTF-8 and the output buffer.
#include "app/group_writer.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "app/cp437.h"

namespace {

// Output is handed to the sink once this much has collected.
constexpr std::size_t kHandOverSize = std::size_t{64} * 1024;

struct ItemName {
  char dup_item;
  std::string_view name;
};

constexpr ItemName kItemNames[] = {
    {'p', "password"}, {'n', "phone"}, {'a', "address"}, {'r', "name"}};

std::string_view name_of_item(char dup_item) {
  for (const ItemName& item : kItemNames) {
    if (item.dup_item == dup_item) return item.name;
  }
  assert(false && "the command line admits no other item");
  return "name";
}

}  // namespace

GroupWriter::GroupWriter(char dup_item, OutputSink sink)
    : item_name_(name_of_item(dup_item)), password_mode_(dup_item == 'p'), sink_(std::move(sink)) {
  // Room for a full buffer and the row or user that goes past it.
  output_.reserve(2 * kHandOverSize);
}

void GroupWriter::begin_group(std::string_view key) {
  assert(!finished_);
  end_group();
  ++group_number_;
  group_open_ = true;
  start_group(key);
}

void GroupWriter::add_user(const USERS& user) {
  assert(group_open_);
  write_user(user);
  hand_over_if_full();
}

void GroupWriter::add_prepared_user(std::string_view text) {
  assert(group_open_);
  write_prepared_user(text);
  hand_over_if_full();
}

void GroupWriter::end_group() {
  if (!group_open_) return;
  close_group();
  group_open_ = false;
  hand_over_if_full();
}

void GroupWriter::finish() {
  if (finished_) return;
  end_group();
  finished_ = true;
  if (!output_.empty()) sink_(output_);
  output_.clear();
}

std::string_view GroupWriter::utf8_text(const char* text, std::size_t capacity, std::string& buffer) {
  std::size_t length = strnlen(text, capacity);
  while (length > 0 && text[length - 1] == ' ') --length;
  buffer.clear();
  append_cp437_as_utf8({text, length}, buffer);
  return buffer;
}

void GroupWriter::hand_over_if_full() {
  if (output_.size() < kHandOverSize) return;
  sink_(output_);
  output_.clear();
}

std::unique_ptr<GroupWriter> make_group_writer(GroupFormat format, char dup_item, OutputSink sink) {
  if (format == GroupFormat::kCsv) return make_csv_group_writer(dup_item, std::move(sink));
  return make_json_lines_group_writer(dup_item, std::move(sink));
}
