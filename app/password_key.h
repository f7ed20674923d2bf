// Password keys: what password mode stores in the work file in place of a
// password. A keyed hash under a secret drawn for the run, so the work file
// never holds a password, yet users with equal passwords get equal keys.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

struct evp_md_ctx_st;

class PasswordKeyer {
 public:
  // Characters of a key: base64url of the first 9 bytes of the hash.
  static constexpr std::size_t kKeyLength = 12;

  // Bytes of the secret.
  static constexpr std::size_t kSecretLength = 32;

  // Draws the run's secret. ready() is false when no random bytes could be had.
  PasswordKeyer();
  // Keys with `secret` instead, as a test needs to check the hash.
  explicit PasswordKeyer(std::span<const unsigned char, kSecretLength> secret);
  // A keyer of the same secret. A keyer serves one thread at a time: each
  // thread that makes keys uses a copy of its own.
  PasswordKeyer(const PasswordKeyer& original);
  ~PasswordKeyer();
  PasswordKeyer& operator=(const PasswordKeyer&) = delete;

  bool ready() const { return ready_; }

  // Writes the key of `password` (zero-ended, at most `password_size` bytes
  // looked at) into `key`, which holds kKeyLength characters and a zero byte.
  // The password is taken as the work file would have compared it: bytes
  // below 0x20 count as blanks and trailing blanks are dropped. A password
  // that is blank that way gives the empty key, which the scan never reports.
  // False only when hashing failed.
  bool make_key(const char* password, std::size_t password_size, std::span<char> key) const;

 private:
  struct FreeDigest {
    void operator()(evp_md_ctx_st* digest) const;
  };
  using Digest = std::unique_ptr<evp_md_ctx_st, FreeDigest>;

  bool take_secret(std::span<const unsigned char, kSecretLength> secret);
  bool hmac(std::span<const unsigned char> text, unsigned char* mac) const;

  // HMAC-SHA256: the SHA-256 states after the secret's inner and outer pad,
  // made once. Each key copies them into work_ and goes on from there, which
  // costs less than starting a keyed hash afresh for every password.
  Digest inner_;
  Digest outer_;
  Digest work_;
  bool ready_ = false;
};
