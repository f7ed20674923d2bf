// The load phase's reading on a worker thread; see load_reader.h.
#include "app/load_reader.h"

#include <openssl/crypto.h>

#include "app/item_key.h"
#include "app/run_state.h"
#include "app/user_blocks.h"

LoadReader::LoadReader(std::FILE* file, const LoadItem& what, std::int32_t start_rec)
    : file_(file),
      what_(what),
      batches_(std::make_unique<Batch[]>(kBatches)),
      worker_([this, start_rec] { read_users(start_rec); }, [this] { stop(); }) {}

LoadReader::~LoadReader() { worker_.stop_and_join(); }

void LoadReader::stop() {
  filled_.stop();
  taken_.stop();
}

const LoadedUser& LoadReader::next() {
  if (batch_ == nullptr || next_in_batch_ == batch_->count) {
    if (batch_ != nullptr) taken_.raise(1);
    // Only the reader's own end stops the counts, and no one waits then.
    filled_.wait_beyond(batches_taken_);
    batch_ = &batches_[batches_taken_ % kBatches];
    ++batches_taken_;
    next_in_batch_ = 0;
  }
  return batch_->users[next_in_batch_++];
}

// The worker: batch after batch, each filled once the main thread is done
// with what it held, up to the record that ends the load.
void LoadReader::read_users(std::int32_t start_rec) {
  UserBlocks blocks(file_, what_.area_code);
  USERS user{};
  std::int32_t rec_num = start_rec;
  for (std::uint64_t filled = 0;; ++filled) {
    if (filled >= kBatches && !taken_.wait_beyond(filled - kBatches)) return;
    Batch& batch = batches_[filled % kBatches];
    bool last = false;
    for (batch.count = 0; batch.count < kBatchUsers && !last; ++batch.count) {
      if (filled_.stopped()) return;
      last = read_user(blocks, rec_num, user, batch.users[batch.count]);
      if (!last) ++rec_num;
    }
    filled_.raise(1);
    if (last) return;
  }
}

// Reads record `rec_num` into `out`; true when the load ends with it.
bool LoadReader::read_user(UserBlocks& blocks, std::int32_t rec_num, USERS& user, LoadedUser& out) const {
  user.rec_num = rec_num;
  const bool with_userid = rec_num % 100 == 0;
  const Item& item = *what_.item;
  const UserRead read = blocks.read_for_load(&user, item.read_field, with_userid);
  if (read.result < 0) {
    out.kind = LoadedUser::Kind::kNoMore;
    out.failed_seek = read.failed_seek;
    return true;
  }
  if (user.deletedflg == 'y') {
    out.kind = LoadedUser::Kind::kDeleted;
    return false;
  }
  if (with_userid) copy_text(out.userid, user.u_userid);
  const bool made = make_item_key(item, user, what_.area_code, what_.fold, what_.keyer,
                                  std::span(out.key).first(item.width + 1));
  if (item.hashed) OPENSSL_cleanse(user.u_password, sizeof user.u_password);
  out.kind = made ? LoadedUser::Kind::kLive : LoadedUser::Kind::kKeyFailed;
  return !made;
}
