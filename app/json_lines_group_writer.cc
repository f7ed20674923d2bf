// Groups as JSON Lines: one object a group and a line,
//   {"group":1,"item":"phone","key":"216-555-1234","users":[{...},...]}
// Every value and every member's name goes through the JSON library. A group
// may hold many users, so the line is not built as one document: the writer
// joins the group's scalars and each user's object, written one at a time
// (mostly by the threads that read the users again), into the output as it
// goes.
#include <cassert>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/group_writer.h"

namespace {

using Json = nlohmann::json;  // values only: the writer lays out the objects itself

// Writes JSON values as the library dumps them, compact, with any bytes that
// are not UTF-8 replaced rather than thrown on (the texts are UTF-8 by
// construction). The library's dump() makes a serializer and a string for
// each value, which costs more than the value; this keeps one serializer,
// writing into one buffer, for each thread. The serializer is the one that
// dump() itself uses, from the library's detail namespace: should a later
// version of the library change it, this class is the one place to mend.
class JsonValueWriter {
 public:
  // The calling thread's writer.
  static JsonValueWriter& of_this_thread() {
    thread_local JsonValueWriter writer;
    return writer;
  }

  // `value` as JSON, appended to `out`.
  void append(const Json& value, std::string& out) {
    text_.clear();
    serializer_.dump(value, false, false, 0);
    out += text_;
  }
  void append_number(std::int64_t number, std::string& out) {
    number_ = number;
    append(number_, out);
  }
  void append_text(std::string_view text, std::string& out) {
    text_value_.get_ref<std::string&>().assign(text);
    append(text_value_, out);
  }
  // A text value whose text is made in place, in made_text(): saves a copy.
  std::string& made_text() { return text_value_.get_ref<std::string&>(); }
  void append_made_text(std::string& out) { append(text_value_, out); }

 private:
  JsonValueWriter() = default;

  std::string text_;
  nlohmann::detail::serializer<Json> serializer_{nlohmann::detail::output_adapter<char, std::string>(text_), ' ',
                                                 Json::error_handler_t::replace};
  Json number_ = 0;
  Json text_value_ = std::string();
};

// `text` as a JSON string and a colon: a member's name, made once.
std::string member_name(std::string_view text) {
  std::string name;
  JsonValueWriter::of_this_thread().append_text(text, name);
  name += ':';
  return name;
}

class JsonLinesGroupWriter final : public GroupWriter {
 public:
  JsonLinesGroupWriter(char dup_item, OutputSink sink)
      : GroupWriter(dup_item, std::move(sink)),
        group_member_('{' + member_name("group")),
        item_member_(',' + member_name("item")),
        key_member_(',' + member_name("key")),
        users_member_(',' + member_name("users") + '[') {
    JsonValueWriter::of_this_thread().append_text(item_name(), item_member_);
  }

 private:
  void start_group(std::string_view key) override {
    std::string& out = output();
    JsonValueWriter& json = JsonValueWriter::of_this_thread();
    out += group_member_;
    json.append_number(group_number(), out);
    out += item_member_;
    if (!password_mode()) {
      out += key_member_;
      json.append_text(utf8_text(key), out);
    }
    out += users_member_;
    first_user_ = true;
  }

  // A user's object depends on the user alone.
  UserTextMaker user_text_maker() const override {
    return [](const USERS& user, std::string&, std::string& out) { append_user_object(user, out); };
  }

  void write_user(const USERS& user) override {
    separate_user();
    append_user_object(user, output());
  }

  void write_prepared_user(std::string_view text) override {
    separate_user();
    output() += text;
  }

  void separate_user() {
    if (!first_user_) output() += ',';
    first_user_ = false;
  }

  // The names of a user's members, in visit_user's order, each as
  // member_name() makes it.
  static const std::vector<std::string>& user_member_names() {
    static const std::vector<std::string> names = [] {
      std::vector<std::string> made;
      std::string scratch;
      const auto add = [&made](std::string_view name, auto) { made.push_back(member_name(name)); };
      visit_user(USERS{}, scratch, add, add);
      return made;
    }();
    return names;
  }

  // One user's object, its members in visit_user's order. Each text is
  // converted straight into the value writer's text value.
  static void append_user_object(const USERS& user, std::string& out) {
    JsonValueWriter& json = JsonValueWriter::of_this_thread();
    const std::vector<std::string>& names = user_member_names();
    std::size_t member = 0;
    const auto start_member = [&] {
      out += member == 0 ? '{' : ',';
      out += names[member++];
    };
    visit_user(
        user, json.made_text(),
        [&](std::string_view, std::int32_t value) {
          start_member();
          json.append_number(value, out);
        },
        [&](std::string_view, [[maybe_unused]] std::string_view text) {
          // visit_user makes every text in the buffer it is given.
          assert(text.data() == json.made_text().data());
          start_member();
          json.append_made_text(out);
        });
    out += '}';
  }

  void close_group() override { output() += "]}\n"; }

  // The group's members before their values: {"group": ,"item":"phone"
  // ,"key": ,"users":[
  std::string group_member_;
  std::string item_member_;
  std::string key_member_;
  std::string users_member_;
  bool first_user_ = true;
};

}  // namespace

std::unique_ptr<GroupWriter> make_json_lines_group_writer(char dup_item, OutputSink sink) {
  return std::make_unique<JsonLinesGroupWriter>(dup_item, std::move(sink));
}
