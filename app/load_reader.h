// The load phase's reading on a worker thread. The worker reads the user file
// front to back in large blocks, reads each user only as far as the load
// needs (the flag byte, the item's field, every 100th user's id), makes the
// key (folded, hashed), and hands the users over in batches; the main thread
// takes them in record order and stores them. The worker prints nothing: a
// message that reading a user would print travels with the user.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/items.h"
#include "app/password_key.h"
#include "app/records.h"
#include "app/shared_count.h"
#include "app/worker_thread.h"

class UserBlocks;

// One record of the user file as the load takes it.
struct LoadedUser {
  enum class Kind : std::uint8_t {
    kLive,       // a user to store under `key`
    kDeleted,    // a user marked deleted
    kNoMore,     // no user at this record: the load ends here
    kKeyFailed,  // a live user whose password could not be hashed
  };
  Kind kind = Kind::kNoMore;
  // kNoMore: the result of the seek that failed, whose message is due.
  std::optional<int> failed_seek;
  char key[sizeof KEYL::thekey];        // kLive: the key text, zero-ended
  char userid[sizeof USERS::u_userid];  // kLive at a multiple of 100: the padded user id
};

// What the worker makes keys of.
struct LoadItem {
  const Item* item = nullptr;
  const char* area_code = "";             // at most 3 characters
  bool fold = false;                      // --fold
  const PasswordKeyer* keyer = nullptr;   // password mode; used by the worker alone
};

class LoadReader {
 public:
  // Starts the worker on the records from `start_rec` on.
  // REQUIRES: `file`, `what.area_code` and `what.keyer` outlive the reader.
  LoadReader(std::FILE* file, const LoadItem& what, std::int32_t start_rec);
  // Stops the worker wherever it is.
  ~LoadReader();
  LoadReader(const LoadReader&) = delete;
  LoadReader& operator=(const LoadReader&) = delete;

  // The next record: start_rec first, then one record further each call,
  // waiting for the worker when need be. REQUIRES: no kNoMore or kKeyFailed
  // given yet.
  const LoadedUser& next();

 private:
  static constexpr std::size_t kBatchUsers = 2048;
  static constexpr std::size_t kBatches = 4;
  struct Batch {
    std::array<LoadedUser, kBatchUsers> users;
    std::size_t count = 0;
  };

  void read_users(std::int32_t start_rec);
  bool read_user(UserBlocks& blocks, std::int32_t rec_num, USERS& user, LoadedUser& out) const;
  void stop();

  std::FILE* file_;
  LoadItem what_;
  std::unique_ptr<Batch[]> batches_;
  SharedCount filled_;   // batches the worker has filled
  SharedCount taken_;    // batches the main thread is done with
  std::uint64_t batches_taken_ = 0;  // main thread: batches begun
  const Batch* batch_ = nullptr;
  std::size_t next_in_batch_ = 0;
  WorkerThread worker_;  // last: started once everything above is set
};
