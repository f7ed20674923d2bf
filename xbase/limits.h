// The memory the engine allows itself, by use. The defaults keep the
// engine's own peak within about 48 MB whatever the size of its files; tests
// lower them to reach the paths that large files take.
#pragma once

#include <cstddef>

namespace xbase {

struct Limits {
  // Blocks an index keeps in its block cache (512 bytes each).
  std::size_t index_cache_blocks = 8192;
  // Memory for the entries an empty index gathers before it sorts them and
  // puts them aside in a temporary file, the sorting included: two runs of
  // half of it each, one filling while a worker thread puts the other aside.
  // Longer runs leave fewer of them for the final merge, which the walk
  // waits for.
  std::size_t run_bytes = std::size_t{24} << 20;
  // Read buffers of all sorted runs together while they are merged.
  std::size_t merge_bytes = std::size_t{8} << 20;
  // Buffer of the key-ordered copy of the records, written and read.
  std::size_t stream_bytes = std::size_t{1} << 20;
  // Entries in flight from a build on a worker thread to the walk that
  // takes them as they come: four chunks of a quarter of it each.
  std::size_t feed_bytes = std::size_t{1} << 20;
  // Runs of at least this many entries are sorted in two halves at once, the
  // second on a thread of its own, and the halves then merged.
  std::size_t halved_sort_entries = 65536;
};

// The limits in force, read whenever the engine sizes a buffer; tests lower
// them and put them back.
Limits& limits();

}  // namespace xbase
