// The four items a run looks for. The letter decides the schema file, the key
// record in use, the USERS field that becomes the key, the key's width and
// how --fold folds the field.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "app/key_fold.h"
#include "app/records.h"
#include "app/user_file_layout.h"

// Which key record a run stores and walks.
enum class KeyRecord {
  kShort,  // KEYS
  kLong,   // KEYL
};

struct Item {
  char letter;                                  // 'p', 'n', 'a' or 'r'
  const char* schema_file;                      // "keys.d" or "keyl.d"
  KeyRecord key_record;
  std::span<const char> (*field)(const USERS&); // the USERS member that becomes the key
  ItemField read_field;                         // the same field, for a reading of it alone
  std::size_t width;                            // characters of thekey
  bool hashed;                                  // the key is the field's keyed hash
  // --fold: writes the folded field, zero-ended and cut to folded.size() - 1
  // characters, into `folded`; it is then stored as the field itself is
  // without the option (copied or hashed).
  void (*fold)(const USERS&, std::string_view area_code, std::span<char> folded);
};

inline constexpr std::size_t kShortKeyWidth = sizeof KEYS::thekey - 1;
inline constexpr std::size_t kLongKeyWidth = sizeof KEYL::thekey - 1;

// The text of a field: up to its zero byte, within the field.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

inline constexpr Item kItems[] = {
    {'p', "keys.d", KeyRecord::kShort,
     [](const USERS& u) { return std::span<const char>(u.u_password); }, ItemField::kPassword,
     kShortKeyWidth, true,
     [](const USERS& u, std::string_view, std::span<char> folded) {
       fold_password(field_text(u.u_password), folded);
     }},
    {'n', "keys.d", KeyRecord::kShort,
     [](const USERS& u) { return std::span<const char>(u.u_phone); }, ItemField::kPhone,
     kShortKeyWidth, false,
     [](const USERS& u, std::string_view area_code, std::span<char> folded) {
       fold_phone(field_text(u.u_phone), area_code, folded);
     }},
    {'a', "keyl.d", KeyRecord::kLong,
     [](const USERS& u) { return std::span<const char>(u.u_address1); }, ItemField::kAddress1,
     kLongKeyWidth, false,
     [](const USERS& u, std::string_view, std::span<char> folded) {
       fold_fingerprint(field_text(u.u_address1), Fingerprint::kAddress, folded);
     }},
    {'r', "keyl.d", KeyRecord::kLong,
     [](const USERS& u) { return std::span<const char>(u.u_name); }, ItemField::kName,
     kLongKeyWidth, false,
     [](const USERS& u, std::string_view, std::span<char> folded) {
       fold_fingerprint(field_text(u.u_name), Fingerprint::kName, folded);
     }},
};

// The item of `letter`; null when it names none of the four.
constexpr const Item* find_item(char letter) {
  for (const Item& item : kItems) {
    if (item.letter == letter) return &item;
  }
  return nullptr;
}
