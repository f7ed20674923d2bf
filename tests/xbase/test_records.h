// Field descriptors and records for engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "db/access/engine.h"

namespace xbase_testing {

inline FIELD field(const char* name, char type, int width, int decimals = 0) {
  FIELD f{};
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.type = type;
  f.width = width;
  f.decimals = decimals;
  return f;
}

// Appends `count` records to the current database whose field `key` holds
// `format` filled with (i * step) % modulus for record i from 0.
inline void append_keys(std::int32_t key, int count, const char* format, int step, int modulus) {
  for (int i = 0; i < count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, format, (i * step) % modulus);
    ASSERT_EQ(f4replace(key, text), 0);
    ASSERT_EQ(d4write(0), 0);
  }
}

// The text of field `ref` of the current record without its trailing blanks.
inline std::string field_text(std::int32_t ref) {
  std::string text = f4str(ref);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace xbase_testing
