// The entries of an empty index, any number of them, gathered in bounded
// memory for the bottom-up build: they are sorted in runs that fit the
// memory allowed, each full run is put aside in a temporary file in the
// index's folder, and at the end the runs are merged into one sequence in
// key order (equal keys from earlier runs first, so in record order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/file_access.h"
#include "xbase/sorted_run.h"

namespace xbase {

class BulkBuild {
 public:
  // `folder` takes the temporary file; run and merge memory as limits() says.
  BulkBuild(const EntryLayout& layout, std::string folder);

  const EntryLayout& layout() const { return run_.layout(); }
  std::uint64_t size() const { return entries_put_aside_ + run_.size(); }
  // Whether runs were put aside (the merge then reads them back).
  bool put_aside() const { return runs_file_ != nullptr; }

  // Makes room for one more entry, putting a full run aside. Throws Failure
  // (a temporary file that cannot be made or written) or std::bad_alloc.
  void prepare();
  // REQUIRES: prepare() since the last add(). The new entry's bytes.
  unsigned char* add() { return run_.add(); }

  // Ends the gathering. Throws Failure or std::bad_alloc.
  void start_merge();
  // REQUIRES: start_merge(). The next entry in key order, valid until the
  // next call; null after the last. Throws Failure.
  const unsigned char* next();

 private:
  // A sorted run in the temporary file.
  struct Run {
    std::uint64_t offset;
    std::uint64_t entries;
  };
  // A run being merged: the part of it in memory and its first entry.
  struct Source {
    std::uint64_t offset = 0;  // of the next bytes to read
    std::uint64_t unread = 0;  // entries not yet read
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t capacity = 0;  // entries the buffer holds
    std::size_t buffered = 0;  // entries in it now
    std::size_t at = 0;        // the first entry not yet given
    KeyPrefix prefix;          // of that entry's key
  };
  void put_run_aside();
  void start_source(const Run& run, std::size_t buffer_entries);
  bool refill(Source& source);
  bool advance(Source& source);
  const unsigned char* head(const Source& source) const {
    return &source.buffer[source.at * layout().size];
  }
  bool before(std::uint32_t a, std::uint32_t b) const;
  std::uint32_t play(std::size_t node);
  void replay(std::uint32_t source);

  std::string folder_;
  std::string name_;  // of the temporary file in messages
  SortedRun run_;
  std::unique_ptr<File> runs_file_;
  std::vector<Run> runs_;
  std::uint64_t entries_put_aside_ = 0;  // entries in runs_
  // The merge: when nothing was put aside, the one run in memory in order;
  // else a tree of losers over the sources' first entries: node 0 holds the
  // source whose entry comes next, every other node the one that lost the
  // match there (leaf i, source i, is node k + i of k sources).
  std::size_t in_memory_next_ = 0;
  std::vector<Source> sources_;
  std::vector<std::uint32_t> losers_;
  bool advance_winner_ = false;  // the winner's entry was given out
};

}  // namespace xbase
