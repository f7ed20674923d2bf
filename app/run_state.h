// The state of one run: the driver owns it for the whole run and the scan
// works on it.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/items.h"
#include "app/records.h"
#include "db/layout/db_layout.h"

// The walk flag of the scan, program-wide: 'y' before the first walk step.
extern char start_flag;

struct RunState {
  char dup_item = '\0';        // 'p', 'n', 'a' or 'r'
  char area_code[4] = {};      // prefixed to seven-digit phone numbers
  bool fold = false;           // --fold: each key is folded before it is stored
  std::FILE* userlog_file = nullptr;
  USERS users{};
  KEYS keys{};
  KEYL keyl{};
  void* keys_ptr = nullptr;    // the key record in use: keys or keyl, by the item
  db_layout d[2]{};
  MYDBINFO di{};
  BITFLDS bitflds[30]{};
  std::int32_t dup_count = 0;  // users in reported pairs, two a pair
};

// The run's item, named by dup_item.
inline const Item& run_item(const RunState& run) {
  const Item* item = find_item(run.dup_item);
  assert(item != nullptr);
  return *item;
}

// Sets the run's item letter (one of the four) and points keys_ptr at the key
// record it uses.
inline void choose_item(RunState& run, char letter) {
  run.dup_item = letter;
  run.keys_ptr = run_item(run).key_record == KeyRecord::kShort ? static_cast<void*>(&run.keys)
                                                               : static_cast<void*>(&run.keyl);
}

// thekey of the key record in use.
inline std::span<char> key_in_use(RunState& run) {
  if (run_item(run).key_record == KeyRecord::kShort) return run.keys.thekey;
  return run.keyl.thekey;
}
inline const char* key_in_use(const RunState& run) {
  return run_item(run).key_record == KeyRecord::kShort ? run.keys.thekey : run.keyl.thekey;
}

// Password mode: keys are hashed and no password is ever printed.
inline bool password_mode(const RunState& run) { return run_item(run).hashed; }

// Copies the text `source` into `target`, cut to what `target` holds.
template <std::size_t N>
void copy_text(char (&target)[N], const char* source) {
  const std::size_t length = strnlen(source, N - 1);
  std::memcpy(target, source, length);
  target[length] = '\0';
}

// The same from an array no larger than `target`: the whole array is copied,
// with no search for the text's end (the walk copies two keys a step); the
// bytes after the text's zero byte come along and are never read.
template <std::size_t N, std::size_t M>
  requires(M <= N)
void copy_whole_text(char (&target)[N], const char (&source)[M]) {
  std::memcpy(target, source, M);
  target[std::min(M, N - 1)] = '\0';
}
