// The state of one run: the driver owns it for the whole run and the scan
// works on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/records.h"
#include "db/layout/db_layout.h"

// The walk flag of the scan, program-wide: 'y' before the first walk step.
extern char start_flag;

struct RunState {
  char dup_item = '\0';        // 'p', 'n', 'a' or 'r'
  char area_code[4] = {};      // prefixed to seven-digit phone numbers
  std::FILE* userlog_file = nullptr;
  USERS users{};
  KEYS keys{};
  KEYL keyl{};
  void* keys_ptr = nullptr;    // keys for 'p' and 'n', keyl for 'a' and 'r'
  db_layout d[2]{};
  MYDBINFO di{};
  BITFLDS bitflds[30]{};
  std::int32_t dup_count = 0;  // users in reported pairs, two a pair
};

// Password mode: keys are hashed and no password is ever printed.
inline bool password_mode(const RunState& run) { return run.dup_item == 'p'; }

// Copies the text `source` into `target`, cut to what `target` holds.
template <std::size_t N>
void copy_text(char (&target)[N], const char* source) {
  const std::size_t length = strnlen(source, N - 1);
  std::memcpy(target, source, length);
  target[length] = '\0';
}
