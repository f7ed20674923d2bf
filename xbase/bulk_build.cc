// Gathering for the bottom-up build in bounded memory: sorted runs put
// aside in one temporary file, then a merge of all of them through a heap
// of their first entries, each run read in large pieces.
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
  for (std::uint32_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i].buffered > 0) heap_.push_back(i);
  }
  for (std::size_t place = heap_.size() / 2; place-- > 0;) sift_down(place);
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
// among equal keys the earlier run first.
bool BulkBuild::before(std::uint32_t a, std::uint32_t b) const {
  const Source& first = sources_[a];
  const Source& second = sources_[b];
  if (first.prefix != second.prefix) return first.prefix < second.prefix;
  const EntryLayout& shape = layout();
  if (shape.key_length > kPrefixBytes) {
    const std::size_t rest = shape.key_offset + kPrefixBytes;
    const int order = std::memcmp(head(first) + rest, head(second) + rest, shape.key_length - kPrefixBytes);
    if (order != 0) return order < 0;
  }
  return a < b;
}

void BulkBuild::sift_down(std::size_t place) {
  for (;;) {
    std::size_t least = place;
    for (const std::size_t child : {2 * place + 1, 2 * place + 2}) {
      if (child < heap_.size() && before(heap_[child], heap_[least])) least = child;
    }
    if (least == place) return;
    std::swap(heap_[place], heap_[least]);
    place = least;
  }
}

const unsigned char* BulkBuild::next() {
  if (!put_aside()) return in_memory_next_ < run_.size() ? run_.entry(in_memory_next_++) : nullptr;
  if (advance_top_) {
    advance_top_ = false;
    if (!advance(sources_[heap_.front()])) {
      heap_.front() = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) sift_down(0);
  }
  if (heap_.empty()) return nullptr;
  advance_top_ = true;
  return head(sources_[heap_.front()]);
}

}  // namespace xbase
