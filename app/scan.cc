// The duplicate scan: one walk of the index in key order, and the report of
// every pair of equal neighbouring keys with both users read again from the
// user file, or the same users as groups for a data format.
#include "app/scan.h"

#include <cstring>
#include <string>

#include "app/group_writer.h"
#include "app/progress.h"
#include "app/report_text.h"
#include "app/run_end.h"
#include "app/user_blocks.h"
#include "app/user_file_layout.h"
#include "db/access/dbaccess.h"
#include "port/output.h"
#include "util/ascii.h"

namespace {

constexpr const char* kHiddenPassword = "********";
constexpr std::string_view kHyphens = "--------------------------------------------------\n";
constexpr std::string_view kStars =
    "****************************************************************\n"
    "****************************************************************\n";

// The record of the walk in keyl, whichever key record the walk fills.
void take_into_keyl(RunState& run) {
  if (run_item(run).key_record != KeyRecord::kShort) return;
  copy_text(run.keyl.thekey, run.keys.thekey);
  run.keyl.usernum = run.keys.usernum;
}

int walk_step(RunState& run) {
  return dbgetnxt(run.d, &run.di, run.keys_ptr, &start_flag, 'f', "", 0, 0);
}

bool all_spaces(const char* key) {
  for (; *key != '\0'; ++key) {
    if (!util::is_white(*key)) return false;
  }
  return true;
}

// The pairs' text, one pair at a time through port::out, so that it keeps
// its place among any message a walk step prints.
class PairReport {
 public:
  explicit PairReport(RunState& run)
      : run_(run), rereads_(run.userlog_file, run.area_code, user_file::kRecordSize) {}

  // Reports the pair of keyl's user and `old_usernum`. `follows_pair`: the
  // walk step before reported a pair too, whose first block was the one of
  // `old_usernum`, and that block is printed again rather than read again.
  void report(std::int32_t old_usernum, bool follows_pair) {
    text_.clear();
    text_.add("User ").number(run_.keyl.usernum).add(" and ").number(old_usernum).add(" both had ");
    text_.add(password_mode(run_) ? kHiddenPassword : run_.keyl.thekey).add("\n");
    const std::size_t block_start = text_.view().size();
    add_user(run_.keyl.usernum);
    const std::size_t block_length = text_.view().size() - block_start;
    text_.add(kHyphens);
    if (follows_pair) {
      text_.add(previous_block_);
    } else {
      add_user(old_usernum);
    }
    text_.add(kStars);
    previous_block_.assign(text_.view().substr(block_start, block_length));
    port::out(text_.view());
  }

  // A step without a pair prints nothing.
  void no_pair() {}

 private:
  // A user of a reported pair, read again; the user file cannot fail here
  // unless it changed since the load, and then the block says so rather than
  // show another user's fields.
  void add_user(std::int32_t user_number) {
    run_.users.rec_num = user_number;
    if (rereads_.read(&run_.users) == 0) {
      add_user_block(text_, run_.users);
    } else {
      text_.add("Record: ").number(user_number, 4).add("   could not be read again from userlog.bbs\n");
    }
  }

  RunState& run_;
  UserBlocks rereads_;
  ReportText text_;
  std::string previous_block_;
};

// The pairs as groups for a data format: a run of pairs that follow one
// another is one group, its users read again once each, in walk order. A
// group is begun at its first user read, so that a group whose users all
// could not be read is not written at all.
class GroupData {
 public:
  GroupData(RunState& run, GroupWriter& writer)
      : run_(run), writer_(writer), rereads_(run.userlog_file, run.area_code, user_file::kRecordSize) {}

  // The pair of `old_usernum` and keyl's user: a first pair begins a group
  // with both users, a pair that follows one adds keyl's user.
  void report(std::int32_t old_usernum, bool follows_pair) {
    if (!follows_pair) add_user(old_usernum);
    add_user(run_.keyl.usernum);
  }
  // A step without a pair ends the group.
  void no_pair() {
    if (!group_begun_) return;
    writer_.end_group();
    group_begun_ = false;
  }

 private:
  // The user file cannot fail here unless it changed since the load; the
  // user is then left out, with a line on standard error.
  void add_user(std::int32_t user_number) {
    run_.users.rec_num = user_number;
    if (rereads_.read(&run_.users) != 0) {
      port::tell("Record %ld could not be read again from userlog.bbs and is left out\n",
                 static_cast<long>(user_number));
      return;
    }
    if (!group_begun_) writer_.begin_group(run_.keyl.thekey);
    group_begun_ = true;
    writer_.add_user(run_.users);
  }

  RunState& run_;
  GroupWriter& writer_;
  UserBlocks rereads_;
  bool group_begun_ = false;
};

// The walk itself: every equal, non-blank pair of neighbours goes to
// found.report(old_usernum, follows_pair), where `follows_pair` says that
// the step before was a pair too, and every other step to found.no_pair().
template <typename Found>
void walk_pairs(RunState& run, Found& found) {
  char old_key[50];
  bool last_step_reported = false;
  start_flag = 'y';
  int ret_code = walk_step(run);
  if (ret_code == 0) take_into_keyl(run);
  while (ret_code == 0) {
    copy_text(old_key, run.keyl.thekey);
    const std::int32_t old_usernum = run.keyl.usernum;
    stop_if_interrupted();
    progress_step();
    ret_code = walk_step(run);
    if (ret_code != 0) break;
    take_into_keyl(run);
    const bool reported = std::strcmp(run.keyl.thekey, old_key) == 0 && !all_spaces(old_key);
    if (reported) {
      found.report(old_usernum, last_step_reported);
      run.dup_count += 2;
    } else {
      found.no_pair();
    }
    last_step_reported = reported;
  }
}

}  // namespace

void scan_duplicates(RunState& run) {
  PairReport pairs(run);
  walk_pairs(run, pairs);
}

void scan_groups(RunState& run, GroupWriter& groups) {
  GroupData data(run, groups);
  walk_pairs(run, data);
  groups.finish();
}
