// The load phase's reading on worker threads; see load_reader.h.
#include "app/load_reader.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>

#include "app/item_key.h"
#include "app/run_state.h"
#include "app/user_blocks.h"
#include "app/user_file_layout.h"

LoadReader::LoadReader(std::FILE* file, const LoadItem& what, std::int32_t start_rec)
    : file_(file), what_(what), start_rec_(start_rec),
      worker_count_(what.keyer != nullptr ? kHashingWorkers : kWorkers) {
  for (std::size_t number = 0; number < worker_count_; ++number) {
    // Not value-initialised: the batches are left for the worker to touch.
    workers_[number] = std::make_unique_for_overwrite<Worker>();
    Worker& worker = *workers_[number];
    if (what_.keyer != nullptr) worker.keyer.emplace(*what_.keyer);
    worker.thread = std::make_unique<WorkerThread>([this, &worker, number] { read_users(worker, number); },
                                                   [this] { stop(); });
  }
}

LoadReader::~LoadReader() {
  for (const std::unique_ptr<Worker>& worker : workers_) {
    if (worker != nullptr) worker->thread->stop_and_join();
  }
}

void LoadReader::stop() {
  for (const std::unique_ptr<Worker>& worker : workers_) {
    if (worker == nullptr) continue;
    worker->filled.stop();
    worker->taken.stop();
  }
}

const LoadedUser& LoadReader::next() {
  if (batch_ == nullptr || next_in_batch_ == batch_->count) {
    if (batch_ != nullptr) workers_[(batches_begun_ - 1) % worker_count_]->taken.raise(1);
    Worker& worker = *workers_[batches_begun_ % worker_count_];
    const std::uint64_t turn = batches_begun_ / worker_count_;
    // Only the reader's own end stops the counts, and no one waits then.
    worker.filled.wait_beyond(turn);
    batch_ = &worker.batches[turn % kBatchesAhead];
    ++batches_begun_;
    next_in_batch_ = 0;
  }
  return batch_->users[next_in_batch_++];
}

// Worker `number`: its batches in turn, each filled once the main thread is
// done with what it held, up to the one that ends the load.
void LoadReader::read_users(Worker& worker, std::size_t number) {
  UserBlocks blocks(file_, what_.area_code, kReadUsers * user_file::kRecordSize);
  USERS user{};
  for (std::uint64_t turn = 0;; ++turn) {
    if (turn >= kBatchesAhead && !worker.taken.wait_beyond(turn - kBatchesAhead)) return;
    const auto batch_number = static_cast<std::int64_t>(turn * worker_count_ + number);
    const std::int64_t first_rec = start_rec_ + batch_number * static_cast<std::int64_t>(kBatchUsers);
    const bool last = fill(worker, blocks, first_rec, worker.batches[turn % kBatchesAhead], user);
    if (worker.filled.stopped()) return;
    worker.filled.raise(1);
    if (last) return;
  }
}

// Fills `batch` from record `first_rec` on; true when the load ends in it.
bool LoadReader::fill(Worker& worker, UserBlocks& blocks, std::int64_t first_rec, Batch& batch,
                      USERS& user) const {
  const PasswordKeyer* keyer = worker.keyer ? &*worker.keyer : nullptr;
  std::size_t userids = 0;
  for (batch.count = 0; batch.count < kBatchUsers;) {
    if (worker.filled.stopped()) return true;
    const std::int64_t rec_num = first_rec + static_cast<std::int64_t>(batch.count);
    LoadedUser& out = batch.users[batch.count++];
    // No record number goes past the largest: the load has ended before.
    if (rec_num > std::numeric_limits<std::int32_t>::max()) {
      out.kind = LoadedUser::Kind::kNoMore;
      out.seek_failed = false;
      return true;
    }
    if (read_user(blocks, static_cast<std::int32_t>(rec_num), keyer, user, out, batch.userids[userids])) {
      return true;
    }
    if (out.kind == LoadedUser::Kind::kLive && out.userid != nullptr) ++userids;
  }
  return false;
}

// Reads record `rec_num` into `out`; true when the load ends with it.
// A live user at a multiple of 100 gets its id in `userid`.
bool LoadReader::read_user(UserBlocks& blocks, std::int32_t rec_num, const PasswordKeyer* keyer,
                           USERS& user, LoadedUser& out, char (&userid)[sizeof USERS::u_userid]) const {
  user.rec_num = rec_num;
  const bool with_userid = rec_num % 100 == 0;
  const Item& item = *what_.item;
  const UserRead read = blocks.read_for_load(&user, item.read_field, with_userid);
  if (read.result < 0) {
    out.kind = LoadedUser::Kind::kNoMore;
    out.seek_failed = read.failed_seek.has_value();
    out.seek_result = read.failed_seek.value_or(0);
    return true;
  }
  if (user.deletedflg == 'y') {
    out.kind = LoadedUser::Kind::kDeleted;
    return false;
  }
  out.userid = nullptr;
  if (with_userid) {
    copy_text(userid, user.u_userid);
    out.userid = userid;
  }
  const bool made = make_item_key(item, user, what_.area_code, what_.fold, keyer,
                                  std::span(out.key).first(item.width + 1));
  out.key_length = static_cast<std::uint8_t>(strnlen(out.key, item.width));
  if (item.hashed) OPENSSL_cleanse(user.u_password, sizeof user.u_password);
  out.kind = made ? LoadedUser::Kind::kLive : LoadedUser::Kind::kKeyFailed;
  return !made;
}
