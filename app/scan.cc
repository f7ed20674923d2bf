#include "app/scan.h"

#include <cstdio>
#include <cstring>

#include "app/run_end.h"
#include "app/userdata.h"
#include "db/access/dbaccess.h"
#include "port/output.h"

namespace {

constexpr const char* kHiddenPassword = "********";

// The record of the walk in keyl, whichever key record the walk fills.
void take_into_keyl(RunState& run) {
  if (run_item(run).key_record != KeyRecord::kShort) return;
  copy_text(run.keyl.thekey, run.keys.thekey);
  run.keyl.usernum = run.keys.usernum;
}

int walk_step(RunState& run) {
  return dbgetnxt(run.d, &run.di, run.keys_ptr, &start_flag, 'f', "", 0, 0);
}

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool all_spaces(const char* key) {
  for (; *key != '\0'; ++key) {
    if (!is_white(*key)) return false;
  }
  return true;
}

// A user of a reported pair, read again; the user file cannot fail here
// unless it changed since the load, and then the block says so rather than
// show another user's fields.
void report_user(RunState& run, std::int32_t user_number) {
  run.users.rec_num = user_number;
  if (userdata(&run.users, run.userlog_file, run.area_code) == 0) {
    print_user_block(run);
  } else {
    port::out_format("Record: %4ld   could not be read again from userlog.bbs\n",
                static_cast<long>(user_number));
  }
}

void report_pair(RunState& run, std::int32_t old_usernum) {
  port::out_format("User %ld and %ld both had %s\n", static_cast<long>(run.keyl.usernum),
              static_cast<long>(old_usernum), password_mode(run) ? kHiddenPassword : run.keyl.thekey);
  report_user(run, run.keyl.usernum);
  port::out_format("--------------------------------------------------\n");
  report_user(run, old_usernum);
  port::out_format("****************************************************************\n");
  port::out_format("****************************************************************\n");
}

}  // namespace

void print_user_block(const RunState& run) {
  const USERS& user = run.users;
  port::out_format("Record: %4ld   %s\n", static_cast<long>(user.rec_num), user.u_userid);
  port::out_format("Password: %8s   Priv: %2ld   Logons: %4ld  Last on: %s\n", kHiddenPassword,
              static_cast<long>(user.sec_level), static_cast<long>(user.times_on), user.last_on);
  port::out_format("Phone#: %s  Real name (country): %s\n", user.u_phone, user.u_name);
  port::out_format("%s\n", user.u_address1);
  if (user.u_address2[0] != '\0') port::out_format("%s\n", user.u_address2);
  port::out_format("%s %s %s\n", user.u_city, user.u_state, user.u_zip);
}

void scan_duplicates(RunState& run) {
  char old_key[50];
  start_flag = 'y';
  int ret_code = walk_step(run);
  if (ret_code == 0) take_into_keyl(run);
  while (ret_code == 0) {
    copy_text(old_key, run.keyl.thekey);
    const std::int32_t old_usernum = run.keyl.usernum;
    stop_if_interrupted();
    ret_code = walk_step(run);
    if (ret_code != 0) break;
    take_into_keyl(run);
    if (std::strcmp(run.keyl.thekey, old_key) == 0 && !all_spaces(old_key)) {
      report_pair(run, old_usernum);
      run.dup_count += 2;
    }
  }
}
