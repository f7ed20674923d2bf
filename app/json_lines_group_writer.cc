// Groups as JSON Lines: one object a group and a line,
//   {"group":1,"item":"phone","key":"216-555-1234","users":[{...},...]}
// Every value goes through the JSON library. A group may hold many users, so
// the line is not built as one document: the writer joins the group's scalars
// and each user's object, dumped one at a time, into the output as it goes.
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
  JsonLinesGroupWriter(char dup_item, OutputSink sink) : GroupWriter(dup_item, std::move(sink)) {
    // The user object's members, made once in their order: each user then
    // only changes their values, which keeps the library from making the
    // object, its names and its texts afresh for every user.
    USERS blank{};
    visit_user(
        blank, [&](std::string_view name, std::int32_t) { user_[std::string(name)] = 0; },
        [&](std::string_view name, std::string_view) { user_[std::string(name)] = std::string(); });
  }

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

  void write_user(const USERS& user) override {
    visit_user(
        user, [&](std::string_view name, std::int32_t value) { user_[std::string(name)] = value; },
        [&](std::string_view name, std::string_view text) {
          user_[std::string(name)].get_ref<std::string&>().assign(text);
        });
    std::string& out = output();
    if (!first_user_) out += ',';
    first_user_ = false;
    out += dumped(user_);
  }

  void close_group() override { output() += "]}\n"; }

  bool first_user_ = true;
  Json user_ = Json::object();
};

}  // namespace

std::unique_ptr<GroupWriter> make_json_lines_group_writer(char dup_item, OutputSink sink) {
  return std::make_unique<JsonLinesGroupWriter>(dup_item, std::move(sink));
}
