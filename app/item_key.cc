// The key of a user's item: copied and cut, folded, hashed.
#include "app/item_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The largest USERS field an item keys on.
constexpr std::size_t kLargestItemField = sizeof USERS::u_address1;
static_assert(sizeof USERS::u_password <= kLargestItemField && sizeof USERS::u_phone <= kLargestItemField &&
              sizeof USERS::u_name <= kLargestItemField);

// Stores the text `field` (zero-ended within it) in `key` as `item` keys it:
// hashed, or copied and cut to the key's width. False only when a password
// could not be hashed.
bool key_of_text(const Item& item, std::span<const char> field, const PasswordKeyer* keyer,
                 std::span<char> key) {
  if (item.hashed) return keyer != nullptr && keyer->make_key(field.data(), field.size(), key);
  const std::size_t length = strnlen(field.data(), std::min(field.size(), item.width));
  std::memcpy(key.data(), field.data(), length);
  key[length] = '\0';
  return true;
}

}  // namespace

// With --fold the field is folded in a buffer of the field's size. A folded
// password is a password in the clear and is wiped once hashed.
bool make_item_key(const Item& item, const USERS& user, std::string_view area_code, bool fold,
                   const PasswordKeyer* keyer, std::span<char> key) {
  const std::span<const char> field = item.field(user);
  if (!fold) return key_of_text(item, field, keyer, key);
  std::array<char, kLargestItemField> buffer;
  const std::span<char> folded = std::span(buffer).first(field.size());
  item.fold(user, area_code, folded);
  const bool made = key_of_text(item, folded, keyer, key);
  if (item.hashed) OPENSSL_cleanse(buffer.data(), buffer.size());
  return made;
}
