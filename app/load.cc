// The load phase: the user file read from the start record on (on worker
// threads, app/load_reader.h), and the key of every live user stored in
// record order, with the run's messages, notes and stop checks in their
// places.
#include "app/load.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "app/load_reader.h"
#include "app/progress.h"
#include "app/run_end.h"
#include "app/userdata.h"
#include "db/access/dbaccess.h"
#include "port/output.h"

namespace {

// The key text of the key record in use as a message may show it: eight
// asterisks in password mode.
const char* stored_key_text(const RunState& run) {
  if (password_mode(run)) return "********";
  return key_in_use(run);
}

// Stores one live user's key. False when the store failed (reported).
bool store_user(RunState& run, std::int32_t user_num, std::string_view key) {
  const std::span<char> thekey = key_in_use(run);
  const std::size_t length = std::min(key.size(), thekey.size() - 1);
  std::memcpy(thekey.data(), key.data(), length);
  thekey[length] = '\0';
  run.keys.usernum = user_num;
  run.keyl.usernum = user_num;
  if (dbput(run.d, &run.di, run.keys_ptr, 0, 0) == 0) return true;
  // KEYS.DBF whatever the work file: the message has always said so.
  port::tell("Error in DBPUT of KEYS.DBF user number %ld item %s\n", static_cast<long>(user_num),
              stored_key_text(run));
  return false;
}

}  // namespace

std::optional<LoadCounts> load_users(RunState& run, std::int32_t start_rec,
                                     const PasswordKeyer* keyer) {
  LoadCounts counts;
  LoadReader user_file(run.userlog_file, {&run_item(run), run.area_code, run.fold, keyer}, start_rec);
  for (std::int32_t user_num = start_rec;; ++user_num) {
    stop_if_interrupted();
    progress_step();
    const LoadedUser& user = user_file.next();
    switch (user.kind) {
      case LoadedUser::Kind::kNoMore:
        if (const std::optional<int> seek = user.failed_seek()) tell_failed_seek(*seek);
        port::note("Done loading items, checking for duplicates\n");
        counts.scanned = user_num - start_rec;
        return counts;
      case LoadedUser::Kind::kDeleted:
        ++counts.deleted;
        continue;
      case LoadedUser::Kind::kLive:
      case LoadedUser::Kind::kKeyFailed:
        break;
    }
    if (user_num % 100 == 0) {
      port::note("Loading user %ld %s\n", static_cast<long>(user_num), user.userid);
    }
    if (user.kind == LoadedUser::Kind::kKeyFailed) {
      port::tell("Error hashing the password of user number %ld\n", static_cast<long>(user_num));
      return std::nullopt;
    }
    if (!store_user(run, user_num, {user.key, user.key_length})) return std::nullopt;
  }
}
