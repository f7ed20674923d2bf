// The ring between the walk and the report's writing thread: every item put
// in, or made in its place, comes out once, in order, through many turns of a
// small ring, whichever side is the faster; and a stop wakes a side that waits.
#include "app/item_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using SmallRing = ItemRing<std::uint64_t, 8>;

// Puts `count` numbers in on this thread while another takes them out,
// pausing now and then on the side that `slow_taker` names.
std::vector<std::uint64_t> through_ring(std::uint64_t count, bool slow_taker) {
  SmallRing ring;
  std::vector<std::uint64_t> taken;
  std::thread taker([&] {
    for (;;) {
      const std::uint64_t* item = ring.next();
      if (item == nullptr) return;
      taken.push_back(*item);
      ring.done_with_next();
      if (slow_taker && taken.size() % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (taken.size() == count) return;
    }
  });
  for (std::uint64_t n = 0; n < count; ++n) {
    if (n % 2 == 0) {
      EXPECT_TRUE(ring.put(n));
    } else if (std::uint64_t* slot = ring.room(); slot != nullptr) {  // made in place
      *slot = n;
      ring.placed();
    } else {
      ADD_FAILURE() << "no room for item " << n;
    }
    if (!slow_taker && n % 89 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ring.tell_put();
  taker.join();
  return taken;
}

TEST(ItemRing, EveryItemComesOutOnceInOrder) {
  constexpr std::uint64_t kCount = 5000;
  for (const bool slow_taker : {true, false}) {
    SCOPED_TRACE(slow_taker ? "slow taker" : "slow putter");
    const std::vector<std::uint64_t> taken = through_ring(kCount, slow_taker);
    ASSERT_EQ(taken.size(), kCount);
    for (std::uint64_t n = 0; n < kCount; ++n) ASSERT_EQ(taken[n], n);
  }
}

TEST(ItemRing, AStopWakesBothSides) {
  SmallRing full;
  for (std::uint64_t n = 0; n < 8; ++n) ASSERT_TRUE(full.put(n));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    full.stop();
  });
  EXPECT_FALSE(full.put(8));  // no room until the stop
  stopper.join();
  EXPECT_EQ(full.room(), nullptr);

  SmallRing empty;
  std::thread stopper_too([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    empty.stop();
  });
  EXPECT_EQ(empty.next(), nullptr);  // nothing until the stop
  stopper_too.join();
}

}  // namespace
