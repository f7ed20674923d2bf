// The report's re-reads on worker threads. The scan asks for the users of
// the pairs it finds, in walk order, up to a window of users ahead of what
// it has written; the workers read them as userdata would, printing nothing,
// and the scan takes them in the order it asked for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/records.h"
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
  // Threads that read. Nearly all of a reader's time goes to the system's
  // read of one record, which takes as long with a dozen threads reading at
  // once as with one, so the readers read as many more users in a given time
  // as they are more, as long as the walk's other three threads keep a
  // processor each; an idle reader sleeps.
  static constexpr std::size_t kWorkers = 12;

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

  // Whether the `count` oldest users not yet taken are read. Users read
  // just past them have their text fetched into this thread's cache, for
  // the calls to come. REQUIRES: count <= outstanding().
  bool ready(std::size_t count);

  // Waits until the `count` oldest users not yet taken are read; false when
  // the workers were stopped first. REQUIRES: count <= outstanding().
  bool wait_for(std::size_t count);

  // The `n`th oldest user not yet taken, from 0. REQUIRES: ready(n + 1).
  const Reread& oldest(std::size_t n) const { return slots_[(taken_ + n) % kWindow].user; }

  // Done with the `count` oldest users; the passwords of those kept for the
  // taker are wiped, so that the window does not keep thousands of them.
  void take(std::size_t count);

 private:
  // A user of the window and the ask it was last read for, plus one (0:
  // never read), which the reader sets once the user is whole.
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> read_for{0};
    Reread user;
  };
  // Asks a reader takes at a time: few, so that the oldest asks, which the
  // taker waits for first, are read first.
  static constexpr std::uint64_t kAsksATake = 16;
  // Asks handed over at a time, so that readers that keep up with a walk
  // that writes slower than they read (a data format) are not woken for
  // every few users.
  static constexpr std::uint64_t kAsksAtOnce = 256;
  // Users past those asked about that ready() looks at.
  static constexpr std::uint64_t kLookAhead = 16;
  // How many times longer than other threads a reader spins before it
  // sleeps: a sleeping reader is woken by the taker, on the walk's critical
  // path, and a wake costs the waker tens of microseconds on a virtual
  // machine, while a busy walk hands over asks every few hundred.
  static constexpr int kReaderSpinFactor = 5;
  static constexpr std::uint64_t kNoAsk = ~std::uint64_t{0};

  void hand_over_asks();
  bool claim(std::uint64_t& first, std::uint64_t& end);
  bool wait_for_asks(std::uint64_t seen_handed);
  void read_asks(std::uint64_t first, std::uint64_t end, UserBlocks& blocks, USERS& user, std::string& scratch);
  void read_one(std::uint64_t ask, std::uint64_t handed, UserBlocks& blocks, USERS& user, std::string& scratch);
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  std::FILE* file_;
  const char* area_code_;
  UserTextMaker make_text_;
  std::uint64_t behind_asks_;
  std::unique_ptr<Slot[]> slots_;
  // Shared with the readers, each on a cache line of its own.
  alignas(64) std::atomic<std::uint64_t> handed_{0};  // asks the readers may take
  alignas(64) std::atomic<std::uint64_t> claimed_{0};  // asks taken by a reader
  alignas(64) std::atomic<std::uint32_t> sleepers_{0};  // readers asleep or about to be
  std::atomic<std::uint32_t> asks_word_{0};             // what they sleep on
  // The oldest ask not yet read while the taker may sleep waiting for it,
  // kNoAsk while it does not: only that ask's reader wakes it.
  alignas(64) std::atomic<std::uint64_t> taker_waits_for_{kNoAsk};
  std::atomic<std::uint32_t> reads_word_{0};  // what the taker sleeps on
  std::atomic<bool> stopped_{false};
  // The taker's own.
  alignas(64) std::uint64_t asked_ = 0;  // asks made
  std::uint64_t handed_own_ = 0;         // handed_ as the taker last set it
  std::uint64_t taken_ = 0;              // users taken
  std::uint64_t read_before_ = 0;        // every ask before it is read
  std::vector<std::unique_ptr<WorkerThread>> workers_;  // last: started once all above is set
};
