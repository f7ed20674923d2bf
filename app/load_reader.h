// The load phase's reading on worker threads. The workers read the user file
// in batches of records, one block read for each, taking turns batch by
// batch; they read each user only as far as the load needs (the flag byte,
// the item's field, every 100th user's id) and make its key (folded,
// hashed, each worker with a password keyer of its own); the main thread
// takes the users in record order and stores them. A worker prints nothing:
// a message that reading a user would print travels with the user.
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

// One record of the user file as the load takes it: a cache line of its own,
// which the main thread reads as a worker wrote it. Nothing in it is set
// before a worker fills it, so that the batches' memory is first touched by
// the workers rather than by the main thread.
struct alignas(64) LoadedUser {
  enum class Kind : std::uint8_t {
    kLive,       // a user to store under `key`
    kDeleted,    // a user marked deleted
    kNoMore,     // no user at this record: the load ends here
    kKeyFailed,  // a live user whose password could not be hashed
  };
  Kind kind;
  std::uint8_t key_length;  // kLive: the length of `key`
  bool seek_failed;         // kNoMore: a failed seek ended the load
  char key[sizeof KEYL::thekey];  // kLive: the key text, zero-ended
  int seek_result;          // kNoMore with seek_failed: the result of the seek, whose message is due
  const char* userid;       // kLive at a multiple of 100: the padded user id, held by the batch

  std::optional<int> failed_seek() const {
    return seek_failed ? std::optional<int>(seek_result) : std::nullopt;
  }
};

// What the workers make keys of.
struct LoadItem {
  const Item* item = nullptr;
  const char* area_code = "";             // at most 3 characters
  bool fold = false;                      // --fold
  const PasswordKeyer* keyer = nullptr;   // password mode; each worker keys with a copy
};

class LoadReader {
 public:
  // Starts the workers on the records from `start_rec` on.
  // REQUIRES: `file` and `what.area_code` outlive the reader.
  LoadReader(std::FILE* file, const LoadItem& what, std::int32_t start_rec);
  // Stops the workers wherever they are.
  ~LoadReader();
  LoadReader(const LoadReader&) = delete;
  LoadReader& operator=(const LoadReader&) = delete;

  // The next record: start_rec first, then one record further each call,
  // waiting for the workers when need be. REQUIRES: no kNoMore or kKeyFailed
  // given yet.
  const LoadedUser& next();

 private:
  // Records a batch. The main thread may wake a worker at the end of each
  // batch, and such a wake is costly, so a batch is large; the worker reads
  // it a block of kReadUsers records at a time.
  static constexpr std::size_t kBatchUsers = 8192;
  static constexpr std::size_t kReadUsers = 2048;
  // Workers: four make the records as fast as the main thread stores them,
  // and in password mode, where each key is a hash, six.
  static constexpr std::size_t kWorkers = 4;
  static constexpr std::size_t kHashingWorkers = 6;
  // Batches each worker fills ahead of the main thread.
  static constexpr std::size_t kBatchesAhead = 2;
  struct Batch {
    std::array<LoadedUser, kBatchUsers> users;
    // The ids of the users at multiples of 100, in turn.
    std::array<char[sizeof USERS::u_userid], kBatchUsers / 100 + 1> userids;
    std::size_t count;
  };
  // Worker w of n fills the batches w, w + n, w + 2 n, ... of the load, in
  // turn in its own kBatchesAhead batches.
  struct Worker {
    std::array<Batch, kBatchesAhead> batches;
    std::optional<PasswordKeyer> keyer;
    SharedCount filled;  // its batches filled
    SharedCount taken;   // its batches the main thread is done with
    std::unique_ptr<WorkerThread> thread;  // last: started once all above is set
  };

  void read_users(Worker& worker, std::size_t number);
  bool fill(Worker& worker, UserBlocks& blocks, std::int64_t first_rec, Batch& batch, USERS& user) const;
  bool read_user(UserBlocks& blocks, std::int32_t rec_num, const PasswordKeyer* keyer, USERS& user,
                 LoadedUser& out, char (&userid)[sizeof USERS::u_userid]) const;
  void stop();

  std::FILE* file_;
  LoadItem what_;
  std::int32_t start_rec_;
  const std::size_t worker_count_;
  std::array<std::unique_ptr<Worker>, kHashingWorkers> workers_;
  std::uint64_t batches_begun_ = 0;  // main thread
  const Batch* batch_ = nullptr;
  std::size_t next_in_batch_ = 0;
};
