// Memory taken ahead: a populating madvise over the whole pages of a range.
#include "port/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace port {

void take_pages(std::span<unsigned char> bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + bytes.size()) / page * page;
  // Older kernels refuse the advice: the pages then come as they are used.
  if (end > first) madvise(bytes.data() + (first - begin), end - first, MADV_POPULATE_WRITE);
#else
  static_cast<void>(bytes);
#endif
}

}  // namespace port
