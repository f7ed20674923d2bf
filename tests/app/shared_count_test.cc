// The count that threads hand work over with: a waiter that has gone to
// sleep is woken by the raise it waits for, turn after turn, and by a stop;
// and two counts whose waiters sleep at once wake each their own.
#include "app/shared_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Long enough that a waiter is past its spin and asleep when the raise comes.
constexpr auto kPastTheSpin = 2ms;

// Two threads take turns, each raising the count the other waits on, the
// raiser pausing first so that the waiter sleeps every turn. A wake that got
// lost would leave both waiting; the test then fails instead of hanging.
TEST(SharedCount, ASleepingWaiterIsWokenTurnAfterTurn) {
  constexpr std::uint64_t kTurns = 200;
  SharedCount there;
  SharedCount back;
  auto other = std::async(std::launch::async, [&] {
    for (std::uint64_t turn = 0; turn < kTurns; ++turn) {
      if (!there.wait_beyond(turn)) return turn;
      std::this_thread::sleep_for(kPastTheSpin / 4);
      back.raise(1);
    }
    return kTurns;
  });
  std::uint64_t turns = 0;
  for (; turns < kTurns; ++turns) {
    if (turns % 2 == 0) std::this_thread::sleep_for(kPastTheSpin);
    there.raise(1);
    auto returned = std::async(std::launch::async, [&] { return back.wait_beyond(turns); });
    if (returned.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "no wake at turn " << turns;
      back.stop();
      there.stop();
      break;
    }
    ASSERT_TRUE(returned.get());
  }
  EXPECT_EQ(turns, kTurns);
  EXPECT_EQ(other.get(), turns);
}

// Each count's waiter wakes when its own count passes, whichever is raised
// first, and a stop wakes a sleeping waiter with false.
TEST(SharedCount, EachWaiterWakesForItsOwnCountAndForAStop) {
  SharedCount first;
  SharedCount second;
  auto first_woken = std::async(std::launch::async, [&] { return first.wait_beyond(0); });
  auto second_woken = std::async(std::launch::async, [&] { return second.wait_beyond(2); });
  std::this_thread::sleep_for(kPastTheSpin);
  second.raise(1);
  second.raise(1);
  std::this_thread::sleep_for(kPastTheSpin);
  EXPECT_EQ(second_woken.wait_for(0s), std::future_status::timeout) << "woken before its count passed 2";
  EXPECT_EQ(first_woken.wait_for(0s), std::future_status::timeout) << "woken by the other count";
  first.raise(1);
  EXPECT_EQ(first_woken.wait_for(5s), std::future_status::ready) << "not woken by its raise";
  second.stop();
  EXPECT_EQ(second_woken.wait_for(5s), std::future_status::ready) << "not woken by the stop";
  first.stop();  // a waiter the raise missed goes now, so that the test ends either way
  EXPECT_TRUE(first_woken.get());
  EXPECT_FALSE(second_woken.get());
}

}  // namespace
