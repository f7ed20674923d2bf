#include "app/password_key.h"

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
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

void PasswordKeyer::FreeMac::operator()(evp_mac_ctx_st* mac) const { EVP_MAC_CTX_free(mac); }

PasswordKeyer::PasswordKeyer() {
  unsigned char secret[32];
  if (RAND_bytes(secret, sizeof secret) == 1) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac != nullptr) mac_.reset(EVP_MAC_CTX_new(hmac));
    EVP_MAC_free(hmac);  // the context holds its own reference
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_construct_end()};
    ready_ = mac_ != nullptr && EVP_MAC_init(mac_.get(), secret, sizeof secret, params) == 1;
  }
  OPENSSL_cleanse(secret, sizeof secret);
}

PasswordKeyer::~PasswordKeyer() = default;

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
  std::size_t digest_length = 0;
  // Started again with no key given, the context keeps the secret.
  const bool hashed = EVP_MAC_init(mac_.get(), nullptr, 0, nullptr) == 1 &&
                      EVP_MAC_update(mac_.get(), text, length) == 1 &&
                      EVP_MAC_final(mac_.get(), digest, &digest_length, sizeof digest) == 1;
  OPENSSL_cleanse(text, sizeof text);
  if (!hashed || digest_length < 9) return false;
  encode_base64url(digest, key.data());
  key[kKeyLength] = '\0';
  OPENSSL_cleanse(digest, sizeof digest);
  return true;
}
