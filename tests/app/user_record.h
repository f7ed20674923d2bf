// Builds USERLOG.BBS records byte by byte for the tests, at the offsets the
// BBS writes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace app_testing {

struct TestUser {
  std::string userid = "USER";
  std::string password = "secret";
  int sec_level = 10;
  std::int16_t times_on = 5;
  unsigned char flag = 0;
  unsigned char date[3] = {1, 2, 93};  // bytes 74, 75, 76
  // The seven texts at 256: address 1, address 2, city, state, zip, phone,
  // real name.
  std::string address1 = "1 Main St";
  std::string address2 = "";
  std::string city = "Cleveland";
  std::string state = "OH";
  std::string zip = "44101";
  std::string phone = "216-555-0000";
  std::string name = "A User";
};

// One 512-byte record.
inline std::string user_record(const TestUser& user) {
  std::string record(512, '\0');
  record.replace(0, user.userid.size(), user.userid);
  record.replace(50, user.password.size(), user.password.substr(0, 8));
  record[58] = static_cast<char>(user.sec_level);
  record[67] = static_cast<char>(user.times_on & 0xFF);
  record[68] = static_cast<char>((user.times_on >> 8) & 0xFF);
  record[72] = static_cast<char>(user.flag);
  for (int i = 0; i < 3; ++i) record[74 + i] = static_cast<char>(user.date[i]);
  std::string texts;
  for (const std::string* text : {&user.address1, &user.address2, &user.city, &user.state,
                                  &user.zip, &user.phone, &user.name}) {
    texts += *text;
    texts += '\0';
  }
  record.replace(256, texts.size(), texts.substr(0, 256));
  return record;
}

inline std::string user_file(std::initializer_list<TestUser> users) {
  std::string file;
  for (const TestUser& user : users) file += user_record(user);
  return file;
}

}  // namespace app_testing
