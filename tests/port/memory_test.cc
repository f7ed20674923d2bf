// Taking pages ahead changes nothing that the memory holds.
#include "port/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>

namespace {

TEST(TakePagesTest, KeepsWhatTheMemoryHoldsInsideAndAroundTheRange) {
  constexpr std::size_t kBytes = 5 * 4096 + 123;
  const auto memory = std::make_unique<unsigned char[]>(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) memory[i] = static_cast<unsigned char>(i * 7 + 1);
  // Off page bounds at both ends, and a range of no whole page.
  port::take_pages(std::span(memory.get(), kBytes).subspan(100, kBytes - 200));
  port::take_pages(std::span(memory.get(), kBytes).subspan(10, 20));
  port::take_pages({});
  for (std::size_t i = 0; i < kBytes; ++i) {
    ASSERT_EQ(memory[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  }
}

}  // namespace
