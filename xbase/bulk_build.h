// The entries of an empty index, any number of them, gathered in bounded
// memory for the bottom-up build: they are sorted in runs that fit the
// memory allowed, each full run is put aside in a temporary file in the
// index's folder, and at the end the runs are merged into one sequence in
// key order (equal keys from earlier runs first, so in record order).
//
// A full run is sorted and written by a worker thread while the entries
// that follow fill a second run. The worker's outcome is taken at fixed
// points only (the next full run, the merge), never by timing, so a
// failure is reported at the same call whatever the threads did.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xbase/file_access.h"
#include "xbase/sorted_run.h"

namespace xbase {

class BulkBuild {
 public:
  // `folder` takes the temporary file; run and merge memory as limits() says.
  BulkBuild(const EntryLayout& layout, std::string folder);
  // Waits for the worker.
  ~BulkBuild();
  BulkBuild(const BulkBuild&) = delete;
  BulkBuild& operator=(const BulkBuild&) = delete;

  const EntryLayout& layout() const { return layout_; }
  std::uint64_t size() const { return entries_handed_over_ + (filling_ != nullptr ? filling_->size() : 0); }
  // Whether runs were put aside (the merge then reads them back).
  bool put_aside() const { return runs_file_ != nullptr; }

  // Makes room for one more entry: a full run goes to the worker, once the
  // run before it is in the file. Throws Failure (a temporary file that
  // cannot be made, or the run before that could not be written: it is
  // written again at the next call) or std::bad_alloc.
  void prepare();
  // REQUIRES: prepare() since the last add(). The new entry's bytes.
  unsigned char* add() { return filling_->add(); }

  // Waits until the workers are done, keeping the outcome of the one that
  // writes runs for the call that takes it. Never throws.
  void wait();

  // Ends the gathering; the last run is merged from memory. Throws Failure
  // or std::bad_alloc.
  void start_merge();
  // REQUIRES: start_merge(). The next entry in key order, valid until the
  // next call; null after the last, when a merge of runs put aside gives its
  // memory back. Throws Failure.
  const unsigned char* next();

 private:
  // A sorted run in the temporary file.
  struct Run {
    std::uint64_t offset;
    std::uint64_t entries;
  };
  // A run being merged, from the file (a part of it in a buffer at a time)
  // or from memory, and its first entry not yet given (null: used up).
  struct Source {
    std::uint64_t offset = 0;  // of the next bytes to read
    std::uint64_t unread = 0;  // entries not yet read
    unsigned char* buffer = nullptr;  // its part of the merge buffers
    std::size_t capacity = 0;         // entries the buffer holds
    std::size_t piece = 0;            // entries the next read takes at most
    std::size_t buffered = 0;  // entries in it now
    std::size_t at = 0;        // the first entry not yet given
    const SortedRun* memory = nullptr;  // the run in memory, read in place
    const unsigned char* head = nullptr;
    KeyPrefix prefix;          // of the head's key
  };
  // What the second run holds: nothing, a run the worker puts aside, or a
  // run whose writing failed and is to be tried again.
  enum class Aside { kNone, kWriting, kFailed };

  void take_pages_of(const SortedRun& run);
  template <typename Job>
  void start_paging(Job job);
  void give_back_memory();
  void hand_over();
  void start_writing();
  static void write_run(SortedRun& run, File& file, const std::string& name, std::uint64_t offset,
                        std::size_t buffer_bytes);
  void settle_aside();
  static std::size_t buffered_entries(const Run& run, std::size_t most);
  // Returns the part of the merge buffers after the source's.
  unsigned char* start_source(const Run& run, unsigned char* buffer, std::size_t buffer_entries);
  void start_memory_source(const SortedRun& run);
  bool refill(Source& source);
  void advance(Source& source);
  void set_head(Source& source, const unsigned char* entry) const;
  bool before(std::uint32_t a, std::uint32_t b) const;
  std::uint32_t play(std::size_t node);
  void replay(std::uint32_t source);

  EntryLayout layout_;
  std::string folder_;
  std::string name_;  // of the temporary file in messages
  std::size_t write_buffer_bytes_;
  std::unique_ptr<SortedRun> filling_;  // the run that takes new entries
  std::unique_ptr<SortedRun> aside_;    // the other one
  Aside aside_state_ = Aside::kNone;
  Run aside_run_{};  // where the run aside goes in the file
  std::thread worker_;
  std::exception_ptr worker_failure_;  // set by the worker, read after the join
  std::thread paging_;  // backs memory with pages, or gives the run aside's back
  std::unique_ptr<File> runs_file_;
  std::vector<Run> runs_;                  // in the file, in the order they came
  std::uint64_t next_offset_ = 0;          // of the next run handed over
  std::uint64_t entries_handed_over_ = 0;  // entries of runs handed over
  // The merge: when nothing was put aside, the one run in memory in order;
  // else a tree of losers over the sources' first entries: node 0 holds the
  // source whose entry comes next, every other node the one that lost the
  // match there (leaf i, source i, is node k + i of k sources).
  std::size_t in_memory_next_ = 0;
  std::vector<Source> sources_;
  std::unique_ptr<unsigned char[]> merge_buffers_;  // of the runs in the file
  std::vector<std::uint32_t> losers_;
  bool advance_winner_ = false;  // the winner's entry was given out
  // The merge's memory once it is used up, which the paging worker alone
  // touches until it is joined.
  struct UsedUp {
    std::unique_ptr<SortedRun> last;
    std::unique_ptr<unsigned char[]> buffers;
  };
  UsedUp used_up_;
};

}  // namespace xbase
