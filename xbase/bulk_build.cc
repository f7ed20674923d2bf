// Gathering for the bottom-up build in bounded memory: sorted runs put
// aside in one temporary file, then a merge of all of them through a tree
// of losers over their first entries (one comparison a level for each
// entry), each run read in large pieces.
#include "xbase/bulk_build.h"

#include <algorithm>
#include <cstring>

#include "xbase/buffered_writer.h"
#include "xbase/errors.h"
#include "xbase/limits.h"

namespace xbase {

BulkBuild::BulkBuild(const EntryLayout& layout, std::string folder)
    : folder_(std::move(folder)), name_("temporary file in " + folder_),
      run_(layout, limits().run_bytes / SortedRun::bytes_per_entry(layout)) {}

void BulkBuild::prepare() {
  run_.prepare();
  if (run_.full()) put_run_aside();
}

// Sorts the run and writes it after the runs before it. A run that could
// not be written stays in memory, to be written again at the next try.
void BulkBuild::put_run_aside() {
  run_.sort();
  if (runs_file_ == nullptr) {
    std::unique_ptr<File> file;
    if (const int error = file_system().create_temporary(folder_, file); error != 0) {
      fail(Error::kTemporary, folder_, error);
    }
    runs_file_ = std::move(file);
  }
  const std::size_t size = layout().size;
  const std::uint64_t offset = runs_.empty() ? 0 : runs_.back().offset + runs_.back().entries * size;
  BufferedWriter writer(*runs_file_, name_, offset, std::max(limits().stream_bytes, size));
  for (std::size_t i = 0; i < run_.size(); ++i) std::memcpy(writer.append(size), run_.entry(i), size);
  writer.flush();
  runs_.push_back({offset, run_.size()});
  entries_put_aside_ += run_.size();
  run_.clear();
}

void BulkBuild::start_merge() {
  if (!put_aside()) {
    run_.sort();
    return;
  }
  if (!run_.empty()) put_run_aside();
  run_.release();
  const std::size_t buffer_entries = std::max<std::size_t>(1, limits().merge_bytes / runs_.size() / layout().size);
  sources_.reserve(runs_.size());
  for (const Run& run : runs_) start_source(run, buffer_entries);
  losers_.assign(sources_.size(), 0);
  losers_[0] = sources_.size() == 1 ? 0 : play(1);
}

void BulkBuild::start_source(const Run& run, std::size_t buffer_entries) {
  Source& source = sources_.emplace_back();
  source.offset = run.offset;
  source.unread = run.entries;
  source.capacity = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_entries, run.entries));
  source.buffer = std::make_unique_for_overwrite<unsigned char[]>(source.capacity * layout().size);
  refill(source);
}

// Reads the next piece of a run; false when the run is used up.
bool BulkBuild::refill(Source& source) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(source.capacity, source.unread));
  source.buffered = count;
  source.at = 0;
  if (count == 0) return false;
  const std::size_t bytes = count * layout().size;
  std::size_t got = 0;
  if (const int error = runs_file_->read_at(source.offset, {source.buffer.get(), bytes}, got); error != 0) {
    fail(Error::kRead, name_, error);
  }
  if (got != bytes) fail(Error::kRead, name_, 0, "ends early");
  source.offset += bytes;
  source.unread -= count;
  source.prefix = key_prefix(head(source) + layout().key_offset, layout().key_length);
  return true;
}

bool BulkBuild::advance(Source& source) {
  if (++source.at == source.buffered) return refill(source);
  source.prefix = key_prefix(head(source) + layout().key_offset, layout().key_length);
  return true;
}

// Whether source `a`'s first entry comes before source `b`'s: by key, and
// among equal keys the earlier run first; a source used up comes last.
bool BulkBuild::before(std::uint32_t a, std::uint32_t b) const {
  const Source& first = sources_[a];
  const Source& second = sources_[b];
  if (first.buffered == 0 || second.buffered == 0) return second.buffered == 0 && first.buffered > 0;
  if (first.prefix != second.prefix) return first.prefix < second.prefix;
  const EntryLayout& shape = layout();
  if (shape.key_length > kPrefixBytes) {
    const std::size_t rest = shape.key_offset + kPrefixBytes;
    const int order = std::memcmp(head(first) + rest, head(second) + rest, shape.key_length - kPrefixBytes);
    if (order != 0) return order < 0;
  }
  return a < b;
}

// The matches below `node`, played from scratch: each node keeps its loser
// and hands its winner up.
std::uint32_t BulkBuild::play(std::size_t node) {
  const std::size_t sources = sources_.size();
  if (node >= sources) return static_cast<std::uint32_t>(node - sources);
  const std::uint32_t left = play(2 * node);
  const std::uint32_t right = play(2 * node + 1);
  const bool left_wins = before(left, right);
  losers_[node] = left_wins ? right : left;
  return left_wins ? left : right;
}

// After `source`, the last winner, moved on: its new first entry plays the
// matches on its way up against the losers kept there.
void BulkBuild::replay(std::uint32_t source) {
  for (std::size_t node = (source + sources_.size()) / 2; node > 0; node /= 2) {
    if (before(losers_[node], source)) std::swap(losers_[node], source);
  }
  losers_[0] = source;
}

const unsigned char* BulkBuild::next() {
  if (!put_aside()) return in_memory_next_ < run_.size() ? run_.entry(in_memory_next_++) : nullptr;
  if (advance_winner_) {
    advance_winner_ = false;
    advance(sources_[losers_[0]]);
    replay(losers_[0]);
  }
  const Source& winner = sources_[losers_[0]];
  if (winner.buffered == 0) return nullptr;  // every source used up
  advance_winner_ = true;
  return head(winner);
}

}  // namespace xbase
