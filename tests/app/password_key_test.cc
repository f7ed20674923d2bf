// Password keys: equal passwords get equal keys, each keyer its own secret,
// and a key is the start of OpenSSL's HMAC-SHA256 in URL-safe base64.
#include "app/password_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <utility>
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

// A copy, for another thread, keys as its original, and on its own.
TEST(PasswordKeyTest, ACopyKeysAsItsOriginal) {
  const PasswordKeyer original;
  const std::string before = key_of(original, "PASSWORD");
  const PasswordKeyer copy(original);
  ASSERT_TRUE(copy.ready());
  EXPECT_EQ(key_of(copy, "PASSWORD"), before);
  EXPECT_EQ(key_of(copy, "OTHER"), key_of(original, "OTHER"));
  EXPECT_EQ(key_of(original, "PASSWORD"), before);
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

// The key is the first 9 bytes of OpenSSL's own HMAC-SHA256 of the password
// as compared (control bytes as blanks, trailing blanks dropped), in base64url.
TEST(PasswordKeyTest, KeyIsTheStartOfTheHmacInBase64Url) {
  std::array<unsigned char, PasswordKeyer::kSecretLength> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i * 37 + 11);
  const PasswordKeyer keyer(secret);
  ASSERT_TRUE(keyer.ready());
  const std::pair<const char*, std::string> cases[] = {
      {"SECRET", "SECRET"}, {"A", "A"}, {"12345678", "12345678"}, {"AB\tC  ", "AB C"},
      {"\xE9t\xE9", "\xE9t\xE9"}};
  for (const auto& [password, hashed_text] : cases) {
    SCOPED_TRACE(hashed_text);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_length = 0;
    ASSERT_NE(HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                   reinterpret_cast<const unsigned char*>(hashed_text.data()), hashed_text.size(), mac,
                   &mac_length),
              nullptr);
    unsigned char base64[16] = {};
    ASSERT_EQ(EVP_EncodeBlock(base64, mac, 9), 12);
    std::string expected(reinterpret_cast<const char*>(base64), 12);
    std::replace(expected.begin(), expected.end(), '+', '-');
    std::replace(expected.begin(), expected.end(), '/', '_');
    EXPECT_EQ(key_of(keyer, password), expected);
  }
}

}  // namespace
