// The duplicate scan: one walk of the index in key order, and the report of
// every pair of equal neighbouring keys with both users read again from the
// user file, or the same users as groups for a data format. The walk hands
// what it finds to a thread that writes the text in walk order; the re-reads
// run on worker threads, a window ahead of what is written (app/rereads.h).
// Whatever else reaches the output meanwhile (a walk step's message, a key
// wait, a stop) first waits until everything found before it is written, so
// the report reads as if each pair were written the moment it was found.
#include "app/scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/group_writer.h"
#include "app/item_ring.h"
#include "app/progress.h"
#include "app/report_text.h"
#include "app/rereads.h"
#include "app/run_end.h"
#include "app/shared_count.h"
#include "app/userdata.h"
#include "app/worker_thread.h"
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
  copy_whole_text(run.keyl.thekey, run.keys.thekey);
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

// What the walk found and has not written yet, in walk order: entries that
// each need up to two users read again. The walk hands each entry over to a
// thread of its own, which asks for the entry's users, a window ahead, and
// writes the entries in order as their users come in: `Report` writes one
// entry, its users the oldest of the re-reads, with write_entry(entry,
// rereads), and hands what it wrote to the output with flush_text().
// Anything else printed meanwhile (port::set_pending_output) first waits
// until every entry handed over before it is written. The writing
// thread touches what `Report` adds only to write an entry: it is whole from
// the first queue() on, and after the last write_all() the thread only waits
// on the ring until it is stopped.
template <typename Entry, typename Report>
class ReportWindow {
 public:
  // With `make_text`, the readers also make the text of each user.
  explicit ReportWindow(const RunState& run, UserTextMaker make_text = nullptr)
      : rereads_(run.userlog_file, run.area_code, make_text) {
    port::set_pending_output([this] { write_all(); });
    writer_ = std::make_unique<WorkerThread>([this] { write_handed_over(); },
                                             [this] {
                                               handed_.stop();
                                               written_out_.stop();
                                             });
  }
  ~ReportWindow() {
    port::set_pending_output(nullptr);
    writer_->stop_and_join();
  }
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  // The walk's thread: waits until every entry handed over is written.
  void write_all() {
    Handed mark;
    mark.write_out = true;
    if (!handed_.put(mark)) return;
    handed_.tell_put();
    static_cast<void>(written_out_.wait_beyond(write_outs_asked_++));
  }

 protected:
  // Hands over an entry, whose users `rec_nums` are to be read again: made
  // by make(entry) in its place in the ring, which it first finds holding an
  // entry written before, so that make sets every member that writing reads.
  // Made in place, an entry is not copied twice on its way.
  template <typename Make>
  void queue(std::initializer_list<std::int32_t> rec_nums, const Make& make) {
    Handed* handed = handed_.room();
    if (handed == nullptr) return;
    make(handed->entry);
    std::copy(rec_nums.begin(), rec_nums.end(), handed->rec_nums.begin());
    handed->users = static_cast<std::uint8_t>(rec_nums.size());
    handed->write_out = false;
    handed_.placed();
  }

 private:
  enum class Wait { kNever, kForRoom, kForAll };
  // An entry handed over, or the mark that asks for everything before it to
  // be written out.
  struct Handed {
    Entry entry{};
    std::array<std::int32_t, 2> rec_nums{};
    std::uint8_t users = 0;
    bool write_out = false;
  };
  struct Pending {
    Entry entry;
    std::size_t users;
  };
  // Entries queued between two looks at what is ready to write.
  static constexpr std::size_t kWriteEvery = 64;
  // A full window waits for this many users at once, so that a walk that
  // outruns the workers wakes once for many users rather than for each.
  static constexpr std::size_t kRoomMade = Rereads::kWindow / 4;

  // The writing thread: takes the entries in as they come, writing what is
  // ready whenever it would otherwise wait for more.
  void write_handed_over() {
    for (;;) {
      if (!handed_.has_next()) write(Wait::kNever);
      const Handed* handed = handed_.next();
      if (handed == nullptr) return;
      if (handed->write_out) {
        write(Wait::kForAll);
        handed_.done_with_next();
        written_out_.raise(1);
        continue;
      }
      take_in(*handed);
      handed_.done_with_next();
    }
  }

  // Queues the entry, asks for its users and writes the entries whose users
  // are read by now. A full window first writes its oldest entries.
  void take_in(const Handed& handed) {
    if (rereads_.room() < handed.users) write(Wait::kForRoom);
    if (rereads_.room() < handed.users) return;  // only once the workers stopped at the program's end
    pending_.push_back({handed.entry, handed.users});
    for (std::size_t user = 0; user < handed.users; ++user) rereads_.ask(handed.rec_nums[user]);
    if (++queued_unwritten_ >= kWriteEvery) write(Wait::kNever);
  }

  // Writes the entries at the front whose users are read, first waiting for
  // users as `wait` says.
  void write(Wait wait) {
    queued_unwritten_ = 0;
    if (wait == Wait::kForRoom) rereads_.wait_for(std::min(kRoomMade, rereads_.outstanding()));
    if (wait == Wait::kForAll) rereads_.wait_for(rereads_.outstanding());
    bool wrote = false;
    while (!pending_.empty() && rereads_.ready(pending_.front().users)) {
      const Pending& oldest = pending_.front();
      // A failed re-read's message follows what the entries before wrote.
      if (wrote && tells_failed_seek(oldest.users)) static_cast<Report&>(*this).flush_text();
      static_cast<Report&>(*this).write_entry(oldest.entry, rereads_);
      rereads_.take(oldest.users);
      pending_.pop_front();
      wrote = true;
    }
    // Only once it wrote an entry: the thread runs before `Report` is made.
    if (wrote) static_cast<Report&>(*this).flush_text();
  }

  // Whether one of the `users` oldest users brings a failed seek's message.
  bool tells_failed_seek(std::size_t users) const {
    for (std::size_t user = 0; user < users; ++user) {
      if (rereads_.oldest(user).read.failed_seek) return true;
    }
    return false;
  }

  Rereads rereads_;
  // Room for milliseconds of the writing thread's work: the walk mostly finds
  // entries faster than they are written and waits for room, and each side
  // that sleeps takes long to wake, so a ring of a few hundred entries left
  // the writer waiting for the walk's next batch while the walk woke.
  ItemRing<Handed, 8192> handed_;
  SharedCount written_out_;            // write-outs done, raised by the writing thread
  std::uint64_t write_outs_asked_ = 0;  // the walk's thread's own
  // The writing thread's own.
  std::deque<Pending> pending_;
  std::size_t queued_unwritten_ = 0;
  std::unique_ptr<WorkerThread> writer_;  // last: started once all above is set
};

// The readers' text of a user in a pair: its detail block.
void make_user_block(const USERS& user, std::string& /*scratch*/, std::string& out) {
  ReportText text(out);
  add_user_block(text, user);
}

// A pair of the report: keyl's user (later in index order) and the user
// before.
struct FoundPair {
  std::int32_t later = 0;
  std::int32_t earlier = 0;
  // The step before was a pair too, whose first block was `earlier`'s; that
  // block is printed again rather than read again.
  bool follows_pair = false;
  char key[sizeof KEYL::thekey] = {};  // empty in password mode
};

// The pairs' text, one pair at a time through port::out.
class PairReport : public ReportWindow<FoundPair, PairReport> {
 public:
  explicit PairReport(RunState& run) : ReportWindow(run, make_user_block), run_(run), hide_key_(password_mode(run)) {}

  // Reports the pair of keyl's user and `old_usernum`.
  void report(std::int32_t old_usernum, bool follows_pair) {
    const std::int32_t later = run_.keyl.usernum;
    const auto make = [&](FoundPair& pair) {
      pair.later = later;
      pair.earlier = old_usernum;
      pair.follows_pair = follows_pair;
      if (hide_key_) {
        pair.key[0] = '\0';
      } else {
        copy_text(pair.key, run_.keyl.thekey);
      }
    };
    if (follows_pair) {
      queue({later}, make);
    } else {
      queue({later, old_usernum}, make);
    }
  }

  // A step without a pair prints nothing.
  void no_pair() {}

 private:
  friend class ReportWindow<FoundPair, PairReport>;

  // Adds the pair's text to the text of the pairs before it that is not yet
  // written out.
  void write_entry(const FoundPair& pair, const Rereads& users) {
    text_.add("User ").number(pair.later).add(" and ").number(pair.earlier).add(" both had ");
    text_.add(hide_key_ ? kHiddenPassword : pair.key).add("\n");
    const std::size_t block_start = text_.view().size();
    add_user(users.oldest(0));
    const std::size_t block_length = text_.view().size() - block_start;
    text_.add(kHyphens);
    if (pair.follows_pair) {
      text_.add(previous_block_);
    } else {
      add_user(users.oldest(1));
    }
    text_.add(kStars);
    previous_block_.assign(text_.view().substr(block_start, block_length));
    if (text_.view().size() >= kFlushBytes) flush_text();
  }

  // The pairs' text goes out many pairs at a time rather than one, and
  // always before write() returns, so that the writing thread touches the
  // output only while it writes pairs, as the walk's thread expects.
  static constexpr std::size_t kFlushBytes = 64 << 10;
  void flush_text() {
    port::out(text_.view());
    text_.clear();
  }

  // A user of a reported pair, read again; the user file cannot fail here
  // unless it changed since the load, and then the block says so rather than
  // show another user's fields.
  void add_user(const Reread& user) {
    if (user.read.failed_seek) tell_failed_seek(*user.read.failed_seek);
    if (user.text_made) {
      text_.add(user.text);
    } else if (user.read.result == 0) {
      add_user_block(text_, user.users);
    } else {
      text_.add("Record: ").number(user.rec_num, 4).add("   could not be read again from userlog.bbs\n");
    }
  }

  RunState& run_;
  bool hide_key_;
  ReportText text_;
  std::string previous_block_;
};

// A user of a group in a data format, or the end of a group.
struct GroupEntry {
  bool ends_group = false;
  char key[sizeof KEYL::thekey] = {};  // the group's stored key
};

// The pairs as groups for a data format: a run of pairs that follow one
// another is one group, its users read again once each, in walk order. A
// group is begun at its first user read, so that a group whose users all
// could not be read is not written at all.
class GroupData : public ReportWindow<GroupEntry, GroupData> {
 public:
  GroupData(RunState& run, GroupWriter& writer)
      : ReportWindow(run, writer.user_text_maker()), run_(run), writer_(writer) {}

  // The pair of `old_usernum` and keyl's user: a first pair begins a group
  // with both users, a pair that follows one adds keyl's user.
  void report(std::int32_t old_usernum, bool follows_pair) {
    const auto make = [this](GroupEntry& user) {
      user.ends_group = false;
      copy_text(user.key, run_.keyl.thekey);
    };
    if (!follows_pair) queue({old_usernum}, make);
    queue({run_.keyl.usernum}, make);
    group_queued_ = true;
  }
  // A step without a pair ends the group.
  void no_pair() {
    if (!group_queued_) return;
    queue({}, [](GroupEntry& end) {
      end.ends_group = true;
      end.key[0] = '\0';
    });
    group_queued_ = false;
  }

 private:
  friend class ReportWindow<GroupEntry, GroupData>;

  // The group writer writes each user out as it takes it.
  void flush_text() {}

  void write_entry(const GroupEntry& entry, const Rereads& users) {
    if (entry.ends_group) {
      if (group_begun_) writer_.end_group();
      group_begun_ = false;
      return;
    }
    add_user(entry.key, users.oldest(0));
  }

  // The user file cannot fail here unless it changed since the load; the
  // user is then left out, with a line on standard error.
  void add_user(const char* key, const Reread& user) {
    if (user.read.failed_seek) tell_failed_seek(*user.read.failed_seek);
    if (user.read.result != 0) {
      port::tell("Record %ld could not be read again from userlog.bbs and is left out\n",
                 static_cast<long>(user.rec_num));
      return;
    }
    if (!group_begun_) writer_.begin_group(key);
    group_begun_ = true;
    if (user.text_made) {
      writer_.add_prepared_user(user.text);
    } else {
      writer_.add_user(user.users);
    }
  }

  RunState& run_;
  GroupWriter& writer_;
  bool group_queued_ = false;  // users queued since the last end of a group
  bool group_begun_ = false;   // written: a group is open
};

// The walk itself: every equal, non-blank pair of neighbours goes to
// found.report(old_usernum, follows_pair), where `follows_pair` says that
// the step before was a pair too, and every other step to found.no_pair().
// `walked` is the key record that the walk fills; keyl takes its record
// only for a pair, which is all that reads it.
template <typename Record, typename Found>
void walk_pairs_in(RunState& run, const Record& walked, Found& found) {
  char old_key[sizeof walked.thekey];
  bool last_step_reported = false;
  start_flag = 'y';
  int ret_code = walk_step(run);
  while (ret_code == 0) {
    copy_whole_text(old_key, walked.thekey);
    const std::int32_t old_usernum = walked.usernum;
    stop_if_interrupted();
    progress_step();
    ret_code = walk_step(run);
    if (ret_code != 0) break;
    const bool reported = std::strcmp(walked.thekey, old_key) == 0 && !all_spaces(old_key);
    if (reported) {
      take_into_keyl(run);
      found.report(old_usernum, last_step_reported);
      run.dup_count += 2;
    } else {
      found.no_pair();
    }
    last_step_reported = reported;
  }
}

template <typename Found>
void walk_pairs(RunState& run, Found& found) {
  if (run_item(run).key_record == KeyRecord::kShort) {
    walk_pairs_in(run, run.keys, found);
  } else {
    walk_pairs_in(run, run.keyl, found);
  }
}

}  // namespace

void scan_duplicates(RunState& run) {
  PairReport pairs(run);
  walk_pairs(run, pairs);
  pairs.write_all();
}

void scan_groups(RunState& run, GroupWriter& groups) {
  GroupData data(run, groups);
  walk_pairs(run, data);
  data.write_all();
  groups.finish();
}
