// The load phase: one key record stored in the work database for every live
// user of the user file.
#pragma once

#include <cstdint>
#include <optional>

#include "app/password_key.h"
#include "app/run_state.h"

struct LoadCounts {
  std::int32_t scanned = 0;  // user records read, deleted ones included
  std::int32_t deleted = 0;  // users skipped for their deleted flag
};

// Reads the users from `start_rec` on and stores each live user's key
// through dbput (database 0, index 0), with a progress note every 100
// records. `keyer` is needed in password mode only. Empty when a store failed
// (reported).
std::optional<LoadCounts> load_users(RunState& run, std::int32_t start_rec,
                                     const PasswordKeyer* keyer);

