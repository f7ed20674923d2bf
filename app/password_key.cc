#include "app/password_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 9 bytes give exactly 12 characters, no padding.
void encode_base64url(const unsigned char* bytes, char* out) {
  for (std::size_t group = 0; group < 3; ++group) {
    const unsigned char* in = bytes + 3 * group;
    const unsigned bits = (in[0] << 16) | (in[1] << 8) | in[2];
    for (int i = 0; i < 4; ++i) out[4 * group + i] = kBase64Url[(bits >> (18 - 6 * i)) & 0x3F];
  }
}

}  // namespace

PasswordKeyer::PasswordKeyer() { ready_ = RAND_bytes(secret_, sizeof secret_) == 1; }

PasswordKeyer::~PasswordKeyer() { OPENSSL_cleanse(secret_, sizeof secret_); }

bool PasswordKeyer::make_key(const char* password, std::size_t password_size,
                             std::span<char> key) const {
  if (!ready_ || key.size() < kKeyLength + 1) return false;
  unsigned char text[64];
  std::size_t length = strnlen(password, std::min(password_size, sizeof text));
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(password[i]);
    text[i] = byte < 0x20 ? ' ' : byte;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length == 0) {
    key[0] = '\0';
    return true;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  const bool hashed = HMAC(EVP_sha256(), secret_, sizeof secret_, text, length, digest,
                           &digest_length) != nullptr;
  OPENSSL_cleanse(text, sizeof text);
  if (!hashed || digest_length < 9) return false;
  encode_base64url(digest, key.data());
  key[kKeyLength] = '\0';
  OPENSSL_cleanse(digest, sizeof digest);
  return true;
}
