// The run's records: one user as read from USERLOG.BBS and the two key
// records that the work database stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One user of USERLOG.BBS, with the record number to read and the deleted
// flag. Fields not filled by the reader keep whatever they held.
struct USERS {
  char u_name[41];
  char u_userid[51];
  std::int32_t u_age;
  char u_birth[7];
  char u_gender;
  char u_computer[11];
  char u_address1[41];
  char u_address2[41];
  char u_city[21];
  char u_state[3];
  char u_zip[11];
  char u_phone[16];
  char u_password[11];
  char u_expires[7];
  char u_heard[31];
  char u_adult;
  char u_bad_addr;
  char u_dt_renew[7];
  double u_amt_paid;
  char u_visa_num[21];
  char u_visa_exp[6];
  std::int32_t sec_level;
  char last_on[7];
  std::int32_t times_on;
  std::int32_t rec_num;
  char deletedflg;
};

// Makes the text that stands for `user` alone into `out`, with `scratch` for
// its own use; called on the threads that read users again, so it touches
// nothing else.
using UserTextMaker = void (*)(const USERS& user, std::string& scratch, std::string& out);

// The key records follow the record structure rule of the layout tables:
// key text with its zero byte, one filler byte, a 32-bit integer at an even
// position. Default alignment would put the integer at a multiple of 4, so
// both are packed to 2 bytes.
#pragma pack(push, 2)
struct KEYS {
  char thekey[13];
  std::int32_t usernum;
};
struct KEYL {
  char thekey[41];
  std::int32_t usernum;
};
#pragma pack(pop)

static_assert(offsetof(KEYS, thekey) == 0 && offsetof(KEYS, usernum) == 14 && sizeof(KEYS) == 18);
static_assert(offsetof(KEYL, thekey) == 0 && offsetof(KEYL, usernum) == 42 && sizeof(KEYL) == 46);
