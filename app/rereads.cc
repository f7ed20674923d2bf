// The report's re-reads on worker threads; see rereads.h. Worker w reads the
// asks w, w + W, w + 2W, ... of the W workers, so each ask has one reader
// and each worker's count of asks read tells which of its asks are done.
#include "app/rereads.h"

#include <openssl/crypto.h>

#include "app/user_file_layout.h"

Rereads::Rereads(std::FILE* file, const char* area_code, UserTextMaker make_text, std::uint64_t behind_asks)
    : file_(file),
      area_code_(area_code),
      make_text_(make_text),
      behind_asks_(behind_asks),
      slots_(std::make_unique<Reread[]>(kWindow)) {
  for (std::size_t worker = 0; worker < kWorkers; ++worker) {
    workers_.push_back(std::make_unique<WorkerThread>(
        [this, worker] {
          // One record at a time: the asks lie anywhere in the file.
          UserBlocks blocks(file_, area_code_, user_file::kRecordSize);
          std::string scratch;
          read_share(worker, blocks, scratch);
        },
        [this] { stop(); }));
  }
}

Rereads::~Rereads() {
  for (const std::unique_ptr<WorkerThread>& worker : workers_) worker->stop_and_join();
}

void Rereads::stop() {
  for (std::size_t worker = 0; worker < kWorkers; ++worker) {
    handed_over_[worker].stop();
    read_[worker].stop();
  }
}

void Rereads::ask(std::int32_t rec_num) {
  slots_[asked_ % kWindow].rec_num = rec_num;
  ++asked_;
  if (asked_ - handed_ >= kAsksAtOnce) hand_over_asks();
}

void Rereads::hand_over_asks() {
  if (asked_ == handed_) return;
  for (std::size_t worker = 0; worker < kWorkers; ++worker) handed_over_[worker].raise(asked_ - handed_);
  handed_ = asked_;
}

bool Rereads::done(std::uint64_t ask) const {
  return read_[ask % kWorkers].value() > ask / kWorkers;
}

// Each worker reads its asks in order: of the asks before `end`, its last
// one tells whether it has read them all.
std::uint64_t Rereads::telling_asks_from(std::uint64_t end) const {
  return end > taken_ + kWorkers ? end - kWorkers : taken_;
}

bool Rereads::ready(std::size_t count) const {
  const std::uint64_t end = taken_ + count;
  for (std::uint64_t ask = telling_asks_from(end); ask < end; ++ask) {
    if (!done(ask)) return false;
  }
  return true;
}

void Rereads::take(std::size_t count) {
  for (; count > 0; --count, ++taken_) {
    Reread& slot = slots_[taken_ % kWindow];
    if (!slot.text_made) OPENSSL_cleanse(slot.users.u_password, sizeof slot.users.u_password);
  }
}

bool Rereads::wait_for(std::size_t count) {
  hand_over_asks();
  const std::uint64_t end = taken_ + count;
  for (std::uint64_t ask = telling_asks_from(end); ask < end; ++ask) {
    if (!done(ask) && !read_[ask % kWorkers].wait_beyond(ask / kWorkers)) return false;
  }
  return true;
}

// The asks handed over are read in one go, the count of those read raised
// every few users and when the worker runs out of asks. Each user is read
// into the worker's own USERS and goes into its slot only when the taker
// makes the text: the slot's cache lines then stay with the taker, where
// writing the user into them cost the worker a wait on each. The worker's
// copy of the password is wiped at once.
void Rereads::read_share(std::size_t worker, UserBlocks& blocks, std::string& scratch) {
  constexpr std::uint64_t kRaiseEvery = 16;
  std::uint64_t unraised = 0;
  USERS user;
  for (std::uint64_t ask = worker;; ask += kWorkers) {
    if (handed_over_[worker].value() <= ask) {
      if (unraised > 0) read_[worker].raise(unraised);
      unraised = 0;
      if (!handed_over_[worker].wait_beyond(ask)) return;
    }
    if (read_[worker].stopped()) return;
    Reread& slot = slots_[ask % kWindow];
    user.rec_num = slot.rec_num;
    slot.read = blocks.read_quietly(&user);
    slot.text_made = make_text_ != nullptr && slot.read.result == 0 &&
                     handed_over_[worker].value() - ask < behind_asks_;
    if (slot.text_made) {
      slot.text.clear();
      make_text_(user, scratch, slot.text);
    } else {
      slot.users = user;
    }
    OPENSSL_cleanse(user.u_password, sizeof user.u_password);
    if (++unraised == kRaiseEvery) {
      read_[worker].raise(unraised);
      unraised = 0;
    }
  }
}
