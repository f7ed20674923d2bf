// An output buffer filled with guard bytes, so that a test sees how far the
// code under test wrote into it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace testing_support {

template <std::size_t Size, char Guard>
struct GuardedBuffer {
  std::array<char, Size> bytes;
  GuardedBuffer() { bytes.fill(Guard); }
  char* data() { return bytes.data(); }
  // Bytes written, taken as the position after the last non-guard byte.
  std::size_t written() const {
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == Guard) --n;
    return n;
  }
  std::string first(std::size_t n) const { return std::string(bytes.data(), n); }
  // True when no byte from `from` on was written.
  bool untouched_from(std::size_t from) const { return written() <= from; }
};

}  // namespace testing_support
