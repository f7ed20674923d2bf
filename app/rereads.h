// The report's re-reads on worker threads. The scan asks for the users of
// the pairs it finds, in walk order, up to a window of users ahead of what
// it has written; the workers read them as userdata would, printing nothing,
// and the scan takes them in the order it asked for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/shared_count.h"
#include "app/user_blocks.h"
#include "app/worker_thread.h"

// One user read again: first what the taker reads of every user, then the
// user itself, which it reads only when it makes the text.
struct Reread {
  std::int32_t rec_num = 0;
  bool text_made = false;
  UserRead read;  // userdata's result; a failed seek's message is the taker's to print
  // Made by the text maker when the read succeeded and the reader was not
  // behind; the taker makes the text itself when `text_made` is false.
  std::string text;
  USERS users{};  // the user read, kept only when `text_made` is false
};

class Rereads {
 public:
  // Users asked for and not yet taken, at most.
  static constexpr std::size_t kWindow = 4096;
  // Threads that read: one cannot keep up with a walk that reports most
  // users, and in a user file of gigabytes each read waits so long on the
  // page cache that eight, with the report written on a thread of its own,
  // gain over six; ten or twelve lose on a machine of fifteen processors,
  // where they and the walk's other threads outnumber the processors.
  static constexpr std::size_t kWorkers = 8;

  // Asks handed over and not yet read beyond which a reader is behind: the
  // window fills only when the readers are slower than the taker.
  static constexpr std::uint64_t kBehindAsks = kWindow / 2;

  // Starts the readers of `file`; with `make_text`, each reader also makes
  // the text of the users it reads while it is less than `behind_asks` asks
  // behind, and leaves it to the taker otherwise, so that the work goes to
  // whichever side is the faster.
  // REQUIRES: `file` and `area_code` outlive this.
  Rereads(std::FILE* file, const char* area_code, UserTextMaker make_text = nullptr,
          std::uint64_t behind_asks = kBehindAsks);
  // Stops the workers wherever they are.
  ~Rereads();
  Rereads(const Rereads&) = delete;
  Rereads& operator=(const Rereads&) = delete;

  // How many more users may be asked for.
  std::size_t room() const { return kWindow - static_cast<std::size_t>(asked_ - taken_); }

  // Asks for record `rec_num`. REQUIRES: room() > 0.
  void ask(std::int32_t rec_num);

  // Users asked for and not yet taken.
  std::size_t outstanding() const { return static_cast<std::size_t>(asked_ - taken_); }

  // Whether the `count` oldest users not yet taken are read.
  // REQUIRES: count <= outstanding().
  bool ready(std::size_t count) const;

  // Waits until the `count` oldest users not yet taken are read; false when
  // the workers were stopped first. REQUIRES: count <= outstanding().
  bool wait_for(std::size_t count);

  // The `n`th oldest user not yet taken, from 0. REQUIRES: ready(n + 1).
  const Reread& oldest(std::size_t n) const { return slots_[(taken_ + n) % kWindow]; }

  // Done with the `count` oldest users; the passwords of those kept for the
  // taker are wiped, so that the window does not keep thousands of them.
  void take(std::size_t count);

 private:
  // Asks handed to the workers at a time, so that a worker that waits is
  // not woken for every few users: the workers keep up with a walk that
  // writes slower than they read (a data format), and then each hand-over
  // wakes all of them.
  static constexpr std::uint64_t kAsksAtOnce = 256;

  void hand_over_asks();
  bool done(std::uint64_t ask) const;
  std::uint64_t telling_asks_from(std::uint64_t end) const;
  void read_share(std::size_t worker, UserBlocks& blocks, std::string& scratch);
  void stop();

  std::FILE* file_;
  const char* area_code_;
  UserTextMaker make_text_;
  std::uint64_t behind_asks_;
  std::unique_ptr<Reread[]> slots_;
  // Per worker: the asks it may read, and how many of its asks it has read.
  std::array<SharedCount, kWorkers> handed_over_;
  std::array<SharedCount, kWorkers> read_;
  // The main thread's own, apart from the counts' cache lines.
  alignas(64) std::uint64_t asked_ = 0;   // asks made
  std::uint64_t handed_ = 0;  // asks handed over
  std::uint64_t taken_ = 0;   // users taken
  std::vector<std::unique_ptr<WorkerThread>> workers_;  // last: started once all above is set
};
