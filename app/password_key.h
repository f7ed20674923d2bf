// Password keys: what password mode stores in the work file in place of a
// password. A keyed hash under a secret drawn for the run, so the work file
// never holds a password, yet users with equal passwords get equal keys.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

struct evp_mac_ctx_st;

class PasswordKeyer {
 public:
  // Characters of a key: base64url of the first 9 bytes of the hash.
  static constexpr std::size_t kKeyLength = 12;

  // Draws the run's secret. ready() is false when no random bytes could be had.
  PasswordKeyer();
  ~PasswordKeyer();
  PasswordKeyer(const PasswordKeyer&) = delete;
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
  struct FreeMac {
    void operator()(evp_mac_ctx_st* mac) const;
  };
  // HMAC-SHA256 keyed with the secret once; each key starts it afresh, which
  // costs far less than keying it anew for every password.
  std::unique_ptr<evp_mac_ctx_st, FreeMac> mac_;
  bool ready_ = false;
};
