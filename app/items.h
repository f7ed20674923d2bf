// The four items a run looks for. The letter decides the schema file, the key
// record in use, the USERS field that becomes the key and the key's width.
#pragma once

#include <cstddef>
#include <span>

#include "app/records.h"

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
  std::size_t width;                            // characters of thekey
  bool hashed;                                  // the key is the field's keyed hash
};

inline constexpr std::size_t kShortKeyWidth = sizeof KEYS::thekey - 1;
inline constexpr std::size_t kLongKeyWidth = sizeof KEYL::thekey - 1;

inline constexpr Item kItems[] = {
    {'p', "keys.d", KeyRecord::kShort,
     [](const USERS& u) { return std::span<const char>(u.u_password); }, kShortKeyWidth, true},
    {'n', "keys.d", KeyRecord::kShort,
     [](const USERS& u) { return std::span<const char>(u.u_phone); }, kShortKeyWidth, false},
    {'a', "keyl.d", KeyRecord::kLong,
     [](const USERS& u) { return std::span<const char>(u.u_address1); }, kLongKeyWidth, false},
    {'r', "keyl.d", KeyRecord::kLong,
     [](const USERS& u) { return std::span<const char>(u.u_name); }, kLongKeyWidth, false},
};

// The item of `letter`; null when it names none of the four.
constexpr const Item* find_item(char letter) {
  for (const Item& item : kItems) {
    if (item.letter == letter) return &item;
  }
  return nullptr;
}
