// Password keys: HMAC-SHA256 of the password under the run's secret, the
// first 9 bytes in base64url.
#include "app/password_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// SHA-256 works in 64-byte blocks; HMAC pads its key to one.
constexpr std::size_t kBlockLength = 64;
constexpr std::size_t kDigestLength = 32;

// 9 bytes give exactly 12 characters, no padding.
void encode_base64url(const unsigned char* bytes, char* out) {
  for (std::size_t group = 0; group < 3; ++group) {
    const unsigned char* in = bytes + 3 * group;
    const unsigned bits = (in[0] << 16) | (in[1] << 8) | in[2];
    for (int i = 0; i < 4; ++i) out[4 * group + i] = kBase64Url[(bits >> (18 - 6 * i)) & 0x3F];
  }
}

}  // namespace

void PasswordKeyer::FreeDigest::operator()(evp_md_ctx_st* digest) const { EVP_MD_CTX_free(digest); }

PasswordKeyer::PasswordKeyer() {
  unsigned char secret[kSecretLength];
  if (RAND_bytes(secret, sizeof secret) == 1) ready_ = take_secret(secret);
  OPENSSL_cleanse(secret, sizeof secret);
}

PasswordKeyer::PasswordKeyer(std::span<const unsigned char, kSecretLength> secret)
    : ready_(take_secret(secret)) {}

// The copy takes the original's prepared states; the secret itself was
// never kept.
PasswordKeyer::PasswordKeyer(const PasswordKeyer& original)
    : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()), work_(EVP_MD_CTX_new()) {
  ready_ = original.ready_ && inner_ && outer_ && work_ &&
           EVP_MD_CTX_copy_ex(inner_.get(), original.inner_.get()) == 1 &&
           EVP_MD_CTX_copy_ex(outer_.get(), original.outer_.get()) == 1;
}

PasswordKeyer::~PasswordKeyer() = default;

// The inner and outer states: SHA-256 over the secret, padded with zeros to a
// block, with each byte XORed with 0x36 and with 0x5C.
bool PasswordKeyer::take_secret(std::span<const unsigned char, kSecretLength> secret) {
  inner_.reset(EVP_MD_CTX_new());
  outer_.reset(EVP_MD_CTX_new());
  work_.reset(EVP_MD_CTX_new());
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  bool made = sha256 != nullptr && inner_ && outer_ && work_;
  unsigned char pad[kBlockLength];
  for (const auto& [state, mask] : {std::pair{inner_.get(), 0x36}, std::pair{outer_.get(), 0x5C}}) {
    if (!made) break;
    std::memset(pad, mask, sizeof pad);
    for (std::size_t i = 0; i < secret.size(); ++i) pad[i] = static_cast<unsigned char>(secret[i] ^ mask);
    made = EVP_DigestInit_ex2(state, sha256, nullptr) == 1 && EVP_DigestUpdate(state, pad, sizeof pad) == 1;
  }
  OPENSSL_cleanse(pad, sizeof pad);
  EVP_MD_free(sha256);  // the states hold their own references
  return made;
}

// HMAC-SHA256 of `text` into `mac` (32 bytes).
bool PasswordKeyer::hmac(std::span<const unsigned char> text, unsigned char* mac) const {
  unsigned char inner_hash[kDigestLength];
  unsigned int length = 0;
  const bool hashed = EVP_MD_CTX_copy_ex(work_.get(), inner_.get()) == 1 &&
                      EVP_DigestUpdate(work_.get(), text.data(), text.size()) == 1 &&
                      EVP_DigestFinal_ex(work_.get(), inner_hash, &length) == 1 &&
                      EVP_MD_CTX_copy_ex(work_.get(), outer_.get()) == 1 &&
                      EVP_DigestUpdate(work_.get(), inner_hash, sizeof inner_hash) == 1 &&
                      EVP_DigestFinal_ex(work_.get(), mac, &length) == 1;
  OPENSSL_cleanse(inner_hash, sizeof inner_hash);
  return hashed && length == kDigestLength;
}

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
  unsigned char mac[kDigestLength];
  const bool hashed = hmac(std::span(text, length), mac);
  OPENSSL_cleanse(text, sizeof text);
  if (!hashed) return false;
  encode_base64url(mac, key.data());
  key[kKeyLength] = '\0';
  OPENSSL_cleanse(mac, sizeof mac);
  return true;
}
