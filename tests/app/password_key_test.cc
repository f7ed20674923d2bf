#include "app/password_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

std::string key_of(const PasswordKeyer& keyer, const char* password) {
  std::array<char, PasswordKeyer::kKeyLength + 1> key{};
  EXPECT_TRUE(keyer.make_key(password, std::strlen(password) + 1, key));
  return key.data();
}

TEST(PasswordKeyTest, EqualPasswordsGetEqualKeysWhateverCameBetween) {
  const PasswordKeyer keyer;
  ASSERT_TRUE(keyer.ready());
  const std::string first = key_of(keyer, "SECRET");
  EXPECT_EQ(first.size(), PasswordKeyer::kKeyLength);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(key_of(keyer, "SECRET2"), first);
  EXPECT_NE(key_of(keyer, "secret"), first);
  EXPECT_EQ(key_of(keyer, "SECRET"), first);
  // Bytes below 0x20 count as blanks, and trailing blanks are dropped.
  EXPECT_EQ(key_of(keyer, "SECRET \t "), first);
  EXPECT_EQ(key_of(keyer, "SE\tRET"), key_of(keyer, "SE RET"));
  EXPECT_EQ(key_of(keyer, " \x01 "), "");
}

TEST(PasswordKeyTest, EachKeyerDrawsItsOwnSecret) {
  const PasswordKeyer one;
  const PasswordKeyer other;
  EXPECT_NE(key_of(one, "PASSWORD"), key_of(other, "PASSWORD"));
}

TEST(PasswordKeyTest, LooksAtMostTheGivenBytes) {
  const PasswordKeyer keyer;
  const char unterminated[] = {'L', 'E', 'T', 'M', 'E', 'I', 'N', 'X'};
  std::array<char, PasswordKeyer::kKeyLength + 1> key{};
  ASSERT_TRUE(keyer.make_key(unterminated, 7, key));
  EXPECT_EQ(std::string(key.data()), key_of(keyer, "LETMEIN"));
  std::array<char, PasswordKeyer::kKeyLength> short_buffer{};
  EXPECT_FALSE(keyer.make_key("LETMEIN", 8, short_buffer));
}

}  // namespace
