// Entries handed in order from a worker thread that makes them to the thread
// that walks them, through a few chunks of fixed-size slots: the worker fills
// one while the walker reads another. The walker may let go at any time; the
// worker then runs to its end without waiting, into a slot that nobody reads.
//
// The two threads share only the chunks' queues, under one mutex; a chunk
// belongs to one of them at a time. What the worker made beyond the entries
// (its outcome) is read only after it is joined.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace xbase {

class EntryFeed {
 public:
  // Chunks of `chunk_bytes` (at least one slot each) of slots of `slot_size`.
  EntryFeed(std::size_t slot_size, std::size_t chunk_bytes, std::size_t chunks);
  // Lets go and waits for the worker.
  ~EntryFeed();
  EntryFeed(const EntryFeed&) = delete;
  EntryFeed& operator=(const EntryFeed&) = delete;

  // Runs `produce` on a worker thread; what it throws is kept as the
  // outcome. Throws what starting a thread throws (nothing runs then).
  void start(std::function<void()> produce);

  // The worker's room for its next entry, handed on in order.
  unsigned char* room();

  // The walker's next entry, valid until the next call to next() (let_go()
  // keeps it); null after the last or once it let go.
  const unsigned char* next();
  // Whether next() gave every entry the worker made.
  bool ended() const { return ended_; }
  // Stops taking entries and waits for the worker. Never throws.
  void let_go();
  // REQUIRES: let_go(). Throws what the worker threw.
  void take_outcome();

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t used = 0;  // bytes of its slots in use, set as it is handed on
  };
  void run(const std::function<void()>& produce);
  void hand_on_filling();

  std::size_t slot_size_;
  std::size_t chunk_bytes_;  // of slots, in each chunk
  std::vector<Chunk> chunks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> full_;  // chunks the worker filled, in order
  std::vector<std::size_t> free_;  // chunks the worker may fill
  bool worker_done_ = false;       // everything it made is in full_
  bool let_go_ = false;
  // Each thread's own, a cache line apart, so that neither slows the other
  // down: the chunk it holds (none: size_t max) and its next slot there.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct alignas(64) Side {
    std::size_t chunk = kNone;
    unsigned char* at = nullptr;
    unsigned char* end = nullptr;
  };
  Side filling_;  // the worker's
  bool worker_saw_let_go_ = false;
  std::unique_ptr<unsigned char[]> unread_slot_;  // where it writes then
  Side reading_;  // the walker's
  bool ended_ = false;
  std::thread worker_;
  std::exception_ptr failure_;  // set by the worker, read after the join
};

}  // namespace xbase
