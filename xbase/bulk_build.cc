// Gathering for the bottom-up build in bounded memory: sorted runs put
// aside in one temporary file by a worker thread while the next run fills,
// then a merge of all of them through a tree of losers over their first
// entries (one comparison a level for each entry): each run in the file read
// in large pieces, the last one straight from memory, its entries first moved
// into key order so that the merge reads them front to back.
//
// The worker and the appending thread share nothing while the worker runs:
// it has the run aside, the temporary file and its own write buffers, and
// the appending thread touches them again only after joining it, which
// orders everything the worker did before what follows.
#include "xbase/bulk_build.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <exception>
#include <span>
#include <system_error>
#include <utility>

#include "port/memory.h"
#include "port/worker.h"
#include "xbase/buffered_writer.h"
#include "xbase/errors.h"
#include "xbase/limits.h"

namespace xbase {
namespace {

// The first piece read of each run in the file is this part of its buffer:
// enough for the merge's first entries. Each read after it takes twice as
// much, up to the whole buffer, so that the runs, used up at about the same
// pace, do not all read a whole buffer at once while the walk waits.
constexpr std::size_t kFirstPieceParts = 16;

// How far ahead in its run the merge fetches a source's key when it moves on.
constexpr std::size_t kFetchAhead = 2;

}  // namespace

// The entries of `run` that its read buffer holds: `most`, or fewer in a
// shorter run.
std::size_t BulkBuild::buffered_entries(const Run& run, std::size_t most) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, run.entries));
}

BulkBuild::BulkBuild(const EntryLayout& layout, std::string folder)
    : layout_(layout), folder_(std::move(folder)), name_("temporary file in " + folder_),
      write_buffer_bytes_(std::max(limits().stream_bytes, layout.size)) {
  const std::size_t capacity = limits().run_bytes / 2 / SortedRun::bytes_per_entry(layout);
  filling_ = std::make_unique<SortedRun>(layout, capacity);
  aside_ = std::make_unique<SortedRun>(layout, capacity);
}

BulkBuild::~BulkBuild() { wait(); }

void BulkBuild::wait() {
  if (worker_.joinable()) worker_.join();
  if (paging_.joinable()) paging_.join();
}

void BulkBuild::prepare() {
  if (filling_->full()) hand_over();
  if (filling_->prepare()) take_pages_of(*filling_);
}

// A run's memory, just taken, is backed by pages on a worker while the run
// fills from the front, so that the appending thread does not stop at every
// page it is the first to write. That worker only asks the system for the
// pages: it reads and writes none of the entries. Without a thread the
// pages come as the entries do.
void BulkBuild::take_pages_of(const SortedRun& run) {
  start_paging([memory = run.entry_memory()] { port::take_pages(memory); });
}

// Page work on the paging worker, done here where no thread can be had.
template <typename Job>
void BulkBuild::start_paging(Job job) {
  if (paging_.joinable()) paging_.join();
  try {
    paging_ = port::start_worker(job);
  } catch (const std::system_error&) {
    job();
  }
}

// The full run goes to the worker and the other run takes the entries that
// follow; the run the worker had must be in the file first.
void BulkBuild::hand_over() {
  settle_aside();
  if (runs_file_ == nullptr) {
    std::unique_ptr<File> file;
    if (const int error = file_system().create_temporary(folder_, file); error != 0) {
      fail(Error::kTemporary, folder_, error);
    }
    runs_file_ = std::move(file);
  }
  std::swap(filling_, aside_);
  aside_run_ = {next_offset_, aside_->size()};
  next_offset_ += aside_->size() * layout_.size;
  entries_handed_over_ += aside_->size();
  start_writing();
}

// Sorts the run aside and writes it on the worker. Where no thread can be
// had, the work is done here; its outcome is taken at the same point.
void BulkBuild::start_writing() {
  assert(!worker_.joinable());
  aside_state_ = Aside::kWriting;
  worker_failure_ = nullptr;
  const auto job = [this] {
    try {
      write_run(*aside_, *runs_file_, name_, aside_run_.offset, write_buffer_bytes_);
    } catch (...) {
      worker_failure_ = std::current_exception();
    }
  };
  try {
    worker_ = port::start_worker(job);
  } catch (...) {
    job();
  }
}

void BulkBuild::write_run(SortedRun& run, File& file, const std::string& name, std::uint64_t offset,
                          std::size_t buffer_bytes) {
  run.sort();
  // Gathering the entries in key order reads them all over the run's
  // memory, which is what the writing waits for: a large run's two halves
  // are gathered at once, each into a buffer of its own and to its own
  // place in the file.
  const std::size_t size = run.layout().size;
  std::array<std::exception_ptr, 2> failures;
  run.in_halves([&](std::size_t begin, std::size_t end) {
    try {
      BufferedWriter writer(file, name, offset + begin * size, buffer_bytes);
      for (std::size_t i = begin; i < end; ++i) {
        run.fetch_ahead(i, end);
        std::memcpy(writer.append(size), run.entry(i), size);
      }
      writer.flush();
    } catch (...) {
      failures[begin == 0 ? 0 : 1] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure != nullptr) std::rethrow_exception(failure);
  }
}

// Takes the worker's outcome: the run aside is in the file and the second
// run free again, or the worker's failure is thrown and the run stays, to
// be written again at the next call.
void BulkBuild::settle_aside() {
  if (aside_state_ == Aside::kFailed) start_writing();
  if (aside_state_ != Aside::kWriting) return;
  wait();
  if (worker_failure_ != nullptr) {
    aside_state_ = Aside::kFailed;
    std::rethrow_exception(std::exchange(worker_failure_, nullptr));
  }
  runs_.push_back(aside_run_);
  aside_->clear();
  aside_state_ = Aside::kNone;
}

void BulkBuild::start_merge() {
  // The last run is sorted while the worker may still write the run before
  // it, which shares nothing with it: the walk waits for the longer of the
  // two, not for both.
  filling_->sort();
  // The runs' memory is given back or moved below; settle_aside takes the
  // outcome of the worker that writes runs.
  wait();
  settle_aside();
  if (!put_aside()) return;
  // The last run moves into the run aside's memory, whose pages are there
  // already. What is left of both goes back to the system, and the read
  // buffers are backed with pages, on the paging worker; the first pieces
  // read are small, so that the merge begins without waiting for either.
  if (!filling_->empty()) filling_->arrange(*aside_);
  const std::size_t buffer_entries = std::max<std::size_t>(1, limits().merge_bytes / runs_.size() / layout_.size);
  std::size_t merge_entries = 0;
  for (const Run& run : runs_) merge_entries += buffered_entries(run, buffer_entries);
  merge_buffers_ = std::make_unique_for_overwrite<unsigned char[]>(merge_entries * layout_.size);
  const std::span memory(merge_buffers_.get(), merge_entries * layout_.size);
  start_paging([spare = aside_.get(), memory] {
    spare->release();
    port::take_pages(memory);
  });
  sources_.reserve(runs_.size() + 1);
  unsigned char* buffer = merge_buffers_.get();
  for (const Run& run : runs_) buffer = start_source(run, buffer, buffer_entries);
  if (!filling_->empty()) start_memory_source(*filling_);
  assert(!sources_.empty());
  losers_.assign(sources_.size(), 0);
  losers_[0] = sources_.size() == 1 ? 0 : play(1);
}

unsigned char* BulkBuild::start_source(const Run& run, unsigned char* buffer, std::size_t buffer_entries) {
  Source& source = sources_.emplace_back();
  source.offset = run.offset;
  source.unread = run.entries;
  source.buffer = buffer;
  const std::size_t capacity = buffered_entries(run, buffer_entries);
  source.capacity = capacity;
  source.piece = std::max<std::size_t>(1, capacity / kFirstPieceParts);
  refill(source);
  return buffer + capacity * layout_.size;
}

// The last run, sorted in memory, comes after every run in the file.
void BulkBuild::start_memory_source(const SortedRun& run) {
  Source& source = sources_.emplace_back();
  source.memory = &run;
  set_head(source, run.entry(0));
}

void BulkBuild::set_head(Source& source, const unsigned char* entry) const {
  source.head = entry;
  if (entry != nullptr) source.prefix = key_prefix(entry + layout_.key_offset, layout_.key_length);
}

// The last run and the read buffers, used up, go back to the system on the
// paging worker while the build writes its last blocks, rather than on the
// thread that ends the build; what the run held counts as handed over.
// Once only.
void BulkBuild::give_back_memory() {
  if (filling_ == nullptr) return;
  entries_handed_over_ += filling_->size();
  used_up_ = {std::move(filling_), std::move(merge_buffers_)};
  start_paging([&used_up = used_up_] { used_up = {}; });
}

// Reads the next piece of a run in the file; false when the run is used up.
bool BulkBuild::refill(Source& source) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(source.piece, source.unread));
  source.piece = std::min(source.capacity, 2 * source.piece);
  source.buffered = count;
  source.at = 0;
  if (count == 0) {
    set_head(source, nullptr);
    return false;
  }
  const std::size_t bytes = count * layout_.size;
  std::size_t got = 0;
  if (const int error = runs_file_->read_at(source.offset, {source.buffer, bytes}, got); error != 0) {
    fail(Error::kRead, name_, error);
  }
  if (got != bytes) fail(Error::kRead, name_, 0, "ends early");
  source.offset += bytes;
  source.unread -= count;
  set_head(source, source.buffer);
  return true;
}

// A source is read front to back, but the merge takes from each of many in
// turn, and between two turns of one source the other threads' reads push
// its next entries out of the cache: so each move asks for the key of the
// entry a couple ahead, which is then at hand when its turn comes.
void BulkBuild::advance(Source& source) {
  ++source.at;
  const std::size_t ahead = source.at + kFetchAhead;
  if (source.memory != nullptr) {
    const std::size_t size = source.memory->size();
    if (ahead < size) __builtin_prefetch(source.memory->entry(ahead) + layout_.key_offset);
    set_head(source, source.at < size ? source.memory->entry(source.at) : nullptr);
  } else if (source.at == source.buffered) {
    refill(source);
  } else {
    if (ahead < source.buffered) __builtin_prefetch(&source.buffer[ahead * layout_.size + layout_.key_offset]);
    set_head(source, &source.buffer[source.at * layout_.size]);
  }
}

// Whether source `a`'s first entry comes before source `b`'s: by key, and
// among equal keys the earlier run first; a source used up comes last.
bool BulkBuild::before(std::uint32_t a, std::uint32_t b) const {
  const Source& first = sources_[a];
  const Source& second = sources_[b];
  if (first.head == nullptr || second.head == nullptr) return second.head == nullptr && first.head != nullptr;
  if (first.prefix != second.prefix) return first.prefix < second.prefix;
  if (layout_.key_length > kPrefixBytes) {
    const std::size_t rest = layout_.key_offset + kPrefixBytes;
    const int order = std::memcmp(first.head + rest, second.head + rest, layout_.key_length - kPrefixBytes);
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
  if (!put_aside()) return in_memory_next_ < filling_->size() ? filling_->entry(in_memory_next_++) : nullptr;
  if (advance_winner_) {
    advance_winner_ = false;
    advance(sources_[losers_[0]]);
    replay(losers_[0]);
  }
  const Source& winner = sources_[losers_[0]];
  if (winner.head == nullptr) {  // every source used up
    give_back_memory();
    return nullptr;
  }
  advance_winner_ = true;
  return winner.head;
}

}  // namespace xbase
