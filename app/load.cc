// The load phase: reads the user file from the start record on and stores
// the chosen item of every live user as a key record.
#include "app/load.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "app/progress.h"
#include "app/run_end.h"
#include "app/user_blocks.h"
#include "db/access/dbaccess.h"
#include "port/output.h"

namespace {

// The largest USERS field an item keys on.
constexpr std::size_t kLargestItemField = sizeof USERS::u_address1;
static_assert(sizeof USERS::u_password <= kLargestItemField && sizeof USERS::u_phone <= kLargestItemField &&
              sizeof USERS::u_name <= kLargestItemField);

// Stores the text `field` (zero-ended within it) in `key` as `item` keys it:
// hashed, or copied and cut to the key's width. False only when a password
// could not be hashed.
bool make_key(const Item& item, std::span<const char> field, const PasswordKeyer* keyer,
              std::span<char> key) {
  if (item.hashed) return keyer != nullptr && keyer->make_key(field.data(), field.size(), key);
  const std::size_t length = strnlen(field.data(), std::min(field.size(), item.width));
  std::memcpy(key.data(), field.data(), length);
  key[length] = '\0';
  return true;
}

// The key of run.users in the key record in use: its item's field, or with
// --fold the field folded in a buffer of the field's size. A folded
// password is a password in the clear and is wiped once hashed.
bool set_key(RunState& run, const PasswordKeyer* keyer) {
  const Item& item = run_item(run);
  const std::span<const char> field = item.field(run.users);
  if (!run.fold) return make_key(item, field, keyer, key_in_use(run));
  std::array<char, kLargestItemField> buffer;
  const std::span<char> folded = std::span(buffer).first(field.size());
  item.fold(run.users, run.area_code, folded);
  const bool made = make_key(item, folded, keyer, key_in_use(run));
  if (item.hashed) OPENSSL_cleanse(buffer.data(), buffer.size());
  return made;
}

// The key text of the key record in use as a message may show it: eight
// asterisks in password mode.
const char* stored_key_text(const RunState& run) {
  if (password_mode(run)) return "********";
  return key_in_use(run);
}

// Stores one live user's key. False when the store failed (reported).
bool store_user(RunState& run, std::int32_t user_num, const PasswordKeyer* keyer) {
  if (!set_key(run, keyer)) {
    port::tell("Error hashing the password of user number %ld\n", static_cast<long>(user_num));
    return false;
  }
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
  UserBlocks user_file(run.userlog_file, run.area_code);
  for (std::int32_t user_num = start_rec;; ++user_num) {
    stop_if_interrupted();
    progress_step();
    run.users.rec_num = user_num;
    if (user_file.read(&run.users) < 0) {
      port::note("Done loading items, checking for duplicates\n");
      counts.scanned = user_num - start_rec;
      return counts;
    }
    if (run.users.deletedflg == 'y') {
      ++counts.deleted;
      continue;
    }
    if (user_num % 100 == 0) {
      port::note("Loading user %ld %s\n", static_cast<long>(user_num), run.users.u_userid);
    }
    if (!store_user(run, user_num, keyer)) return std::nullopt;
  }
}
