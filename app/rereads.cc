// The report's re-reads on worker threads; see rereads.h. The taker hands
// its asks over a few hundred at a time; a reader that is done takes the
// next few not yet taken, so every reader is busy while there is work,
// whatever each read costs, and a reader with nothing to do spins a little
// and then sleeps until the taker wakes it. Each user's slot tells which ask
// it was last read for, so the taker sees each ask done on its own; a taker
// that sleeps names the oldest user it still waits for, and only the reader
// of that user wakes it, rather than every reader after every read.
#include "app/rereads.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "app/spin_wait.h"
#include "app/user_file_layout.h"

namespace {

// Wakes one or every thread asleep on `word`: the word changes first, so a
// thread that read it just before and is about to sleep returns at once.
void wake_on(std::atomic<std::uint32_t>& word, bool everyone) {
  word.fetch_add(1);
  if (everyone) {
    word.notify_all();
  } else {
    word.notify_one();
  }
}

}  // namespace

Rereads::Rereads(std::FILE* file, const char* area_code, UserTextMaker make_text, std::uint64_t behind_asks)
    : file_(file),
      area_code_(area_code),
      make_text_(make_text),
      behind_asks_(behind_asks),
      slots_(std::make_unique<Slot[]>(kWindow)) {
  for (std::size_t worker = 0; worker < kWorkers; ++worker) {
    workers_.push_back(std::make_unique<WorkerThread>(
        [this] {
          // One record at a time: the asks lie anywhere in the file.
          UserBlocks blocks(file_, area_code_, user_file::kRecordSize);
          std::string scratch;
          USERS user{};  // the reader's own, for every user it reads
          std::uint64_t first = 0;
          std::uint64_t end = 0;
          while (claim(first, end)) read_asks(first, end, blocks, user, scratch);
        },
        [this] { stop(); }));
  }
}

Rereads::~Rereads() {
  for (const std::unique_ptr<WorkerThread>& worker : workers_) worker->stop_and_join();
}

void Rereads::stop() {
  stopped_.store(true);
  wake_on(asks_word_, true);
  wake_on(reads_word_, true);
}

void Rereads::ask(std::int32_t rec_num) {
  slots_[asked_ % kWindow].user.rec_num = rec_num;
  ++asked_;
  if (asked_ - handed_own_ >= kAsksAtOnce) hand_over_asks();
}

// Makes every ask so far the readers'. A sleeping reader is woken when no
// reader is awake, or when the asks not yet taken show that those awake
// fall behind: a reader awake takes the asks anyway.
void Rereads::hand_over_asks() {
  if (asked_ == handed_own_) return;
  handed_own_ = asked_;
  // Sequentially consistent with a reader's note that it sleeps: either the
  // reader sees these asks, or this sees the note.
  handed_.store(asked_);
  const std::uint32_t sleeping = sleepers_.load();
  if (sleeping == 0) return;
  if (sleeping < kWorkers && asked_ - claimed_.load(std::memory_order_relaxed) < 2 * kAsksATake) return;
  wake_on(asks_word_, false);
}

// A reader's next asks, [first, end): false once stopped.
bool Rereads::claim(std::uint64_t& first, std::uint64_t& end) {
  std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
  for (;;) {
    if (stopped()) return false;
    // Acquires the slots' record numbers of the asks handed over.
    const std::uint64_t handed = handed_.load(std::memory_order_acquire);
    if (claimed < handed) {
      const std::uint64_t until = std::min(claimed + kAsksATake, handed);
      if (claimed_.compare_exchange_weak(claimed, until, std::memory_order_relaxed)) {
        first = claimed;
        end = until;
        return true;
      }
      continue;  // another reader took them; `claimed` is the count now
    }
    if (!wait_for_asks(handed)) return false;
    claimed = claimed_.load(std::memory_order_relaxed);
  }
}

// Waits until more than `seen_handed` asks are handed over: a spin, then
// sleep. False once stopped.
bool Rereads::wait_for_asks(std::uint64_t seen_handed) {
  for (int spin = 0; spin < kReaderSpinFactor * spin_wait::steps(); ++spin) {
    if (stopped()) return false;
    if (handed_.load(std::memory_order_relaxed) > seen_handed) return true;
    spin_wait::pause();
  }
  sleepers_.fetch_add(1);
  for (;;) {
    // The word before the asks: a hand-over that the load of handed_ does
    // not see yet changes the word after this read, and the wait returns at
    // once.
    const std::uint32_t word = asks_word_.load();
    if (stopped() || handed_.load() > seen_handed) break;
    asks_word_.wait(word);
  }
  sleepers_.fetch_sub(1);
  return !stopped();
}

void Rereads::read_asks(std::uint64_t first, std::uint64_t end, UserBlocks& blocks, USERS& user,
                        std::string& scratch) {
  const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
  for (std::uint64_t ask = first; ask < end && !stopped(); ++ask) {
    read_one(ask, handed, blocks, user, scratch);
    // Sequentially consistent with the slot's mark: either the taker sees
    // the user read, or this sees that the taker sleeps waiting for it.
    if (taker_waits_for_.load() == ask) wake_on(reads_word_, false);
  }
}

// Each user is read into the reader's own `user` and goes into its slot only
// when the taker makes the text: the slot's cache lines then stay with the
// taker, where writing the user into them cost the reader a wait on each.
// The reader's copy of the password is wiped at once.
void Rereads::read_one(std::uint64_t ask, std::uint64_t handed, UserBlocks& blocks, USERS& user,
                       std::string& scratch) {
  Slot& slot = slots_[ask % kWindow];
  Reread& reread = slot.user;
  user.rec_num = reread.rec_num;
  reread.read = blocks.read_quietly(&user);
  reread.text_made = make_text_ != nullptr && reread.read.result == 0 && handed - ask < behind_asks_;
  if (reread.text_made) {
    reread.text.clear();
    make_text_(user, scratch, reread.text);
  } else {
    reread.users = user;
  }
  OPENSSL_cleanse(user.u_password, sizeof user.u_password);
  slot.read_for.store(ask + 1);
}

// The users up to kLookAhead past those asked about are looked at too, and
// the text of each user read is fetched now: the taker copies those texts
// next, and their cache lines come from the readers' processors.
bool Rereads::ready(std::size_t count) {
  const std::uint64_t end = taken_ + count;
  if (read_before_ >= end) return true;
  const std::uint64_t look_to = std::min(end + kLookAhead, asked_);
  while (read_before_ < look_to) {
    const Slot& slot = slots_[read_before_ % kWindow];
    if (slot.read_for.load() != read_before_ + 1) break;
    if (slot.user.text_made) {
      const std::string& text = slot.user.text;
      for (std::size_t at = 0; at < text.size(); at += 64) __builtin_prefetch(text.data() + at);
    }
    ++read_before_;
  }
  return read_before_ >= end;
}

void Rereads::take(std::size_t count) {
  for (; count > 0; --count, ++taken_) {
    Reread& user = slots_[taken_ % kWindow].user;
    if (!user.text_made) OPENSSL_cleanse(user.users.u_password, sizeof user.users.u_password);
  }
}

bool Rereads::wait_for(std::size_t count) {
  hand_over_asks();
  for (int spin = 0; spin < spin_wait::steps(); ++spin) {
    if (ready(count)) return true;
    if (stopped()) return false;
    spin_wait::pause();
  }
  // Every reader that sleeps while asks wait for them is woken, so that the
  // asks before the one waited for are not left to the few awake.
  if (sleepers_.load() > 0 && asked_ > claimed_.load(std::memory_order_relaxed)) wake_on(asks_word_, true);
  for (;;) {
    const std::uint32_t word = reads_word_.load();
    if (ready(count) || stopped()) break;
    // Every user before read_before_ is read and that one is not: the taker
    // sleeps until its reader wakes it, unless the reader marked it read
    // before it could see the note.
    const std::uint64_t oldest_unread = read_before_;
    taker_waits_for_.store(oldest_unread);
    if (slots_[oldest_unread % kWindow].read_for.load() == oldest_unread + 1) continue;
    reads_word_.wait(word);
  }
  taker_waits_for_.store(kNoAsk);
  return ready(count);
}
