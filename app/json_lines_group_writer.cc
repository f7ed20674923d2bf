// Groups as JSON Lines: one object a group and a line,
//   {"group":1,"item":"phone","key":"216-555-1234","users":[{...},...]}
// Every value goes through the JSON library. A group may hold many users, so
// the line is not built as one document: the writer joins the group's scalars
// and each user's object, dumped one at a time (mostly by the threads that
// read the users again), into the output as it goes.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/group_writer.h"

namespace {

using Json = nlohmann::ordered_json;  // keeps the members in the order written

// The texts are UTF-8 by construction; should one not be, the dump replaces
// the bad bytes instead of throwing.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class JsonLinesGroupWriter final : public GroupWriter {
 public:
  JsonLinesGroupWriter(char dup_item, OutputSink sink) : GroupWriter(dup_item, std::move(sink)) {}

 private:
  void start_group(std::string_view key) override {
    std::string& out = output();
    out += "{\"group\":";
    out += dumped(group_number());
    out += ",\"item\":";
    out += dumped(std::string(item_name()));
    if (!password_mode()) {
      out += ",\"key\":";
      out += dumped(std::string(utf8_text(key)));
    }
    out += ",\"users\":[";
    first_user_ = true;
  }

  // A user's object depends on the user alone.
  UserTextMaker user_text_maker() const override { return append_user_object; }

  void write_user(const USERS& user) override {
    separate_user();
    append_user_object(user, scratch_, output());
  }

  void write_prepared_user(std::string_view text) override {
    separate_user();
    output() += text;
  }

  void separate_user() {
    if (!first_user_) output() += ',';
    first_user_ = false;
  }

  // The user object of the calling thread, its members made once in their
  // order: each user then only changes their values, which keeps the library
  // from making the object, its names and its texts afresh for every user.
  static Json& user_object() {
    thread_local Json object = [] {
      Json blank_user = Json::object();
      std::string scratch;
      visit_user(
          USERS{}, scratch, [&](std::string_view name, std::int32_t) { blank_user[std::string(name)] = 0; },
          [&](std::string_view name, std::string_view) { blank_user[std::string(name)] = std::string(); });
      return blank_user;
    }();
    return object;
  }

  // One user's object, its values set in the order visit_user gives them,
  // which is the order of the object's members.
  static void append_user_object(const USERS& user, std::string& scratch, std::string& out) {
    Json& object = user_object();
    auto member = object.begin();
    visit_user(
        user, scratch, [&](std::string_view, std::int32_t value) { *member++ = value; },
        [&](std::string_view, std::string_view text) { (member++)->get_ref<std::string&>().assign(text); });
    out += dumped(object);
  }

  void close_group() override { output() += "]}\n"; }

  bool first_user_ = true;
  std::string scratch_;
};

}  // namespace

std::unique_ptr<GroupWriter> make_json_lines_group_writer(char dup_item, OutputSink sink) {
  return std::make_unique<JsonLinesGroupWriter>(dup_item, std::move(sink));
}
