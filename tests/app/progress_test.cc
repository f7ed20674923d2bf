// The progress line on a clock the test turns: what it says in each phase
// and how often it may change.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Screen {
  std::int64_t now_ms = 1000;
  std::vector<std::string> lines;

  ProgressLine line() {
    return ProgressLine([this] { return now_ms; },
                        [this](std::string_view text) { lines.emplace_back(text); });
  }
};

TEST(ProgressLine, SaysWhatIsDoneOfTheTotalWithRateAndPercent) {
  Screen screen;
  ProgressLine line = screen.line();
  line.start(ProgressPhase::kLoad, 1000000);
  screen.now_ms += 2000;
  EXPECT_EQ(line.text(250000, screen.now_ms), "twofold: 250000 of 1000000 users read (25%), 125000 users/s");
  EXPECT_EQ(line.text(1200000, screen.now_ms),
            "twofold: 1200000 of 1000000 users read (100%), 600000 users/s");  // the file grew
  line.start(ProgressPhase::kScan, 400);
  screen.now_ms += 500;
  EXPECT_EQ(line.text(100, screen.now_ms), "twofold: scanning, 100 of 400 keys (25%)");
  line.start(ProgressPhase::kLoad, 0);  // a start record beyond the end
  EXPECT_EQ(line.text(0, screen.now_ms), "twofold: 0 users read");
}

TEST(ProgressLine, ShowsAtOnceThenAtMostTenTimesASecond) {
  Screen screen;
  ProgressLine line = screen.line();
  line.start(ProgressPhase::kLoad, 10000);
  ASSERT_EQ(screen.lines, std::vector<std::string>{"twofold: 0 of 10000 users read (0%)"});
  for (int step = 1; step <= 100; ++step) {
    screen.now_ms += 5;
    line.update(step * 50);
  }
  // 500 ms in steps of 5 ms: one line each 100 ms.
  ASSERT_EQ(screen.lines.size(), 6u);
  EXPECT_EQ(screen.lines[1], "twofold: 1000 of 10000 users read (10%), 10000 users/s");
  EXPECT_EQ(screen.lines[5], "twofold: 5000 of 10000 users read (50%), 10000 users/s");

  // The scan's first line waits for the gap as well.
  screen.now_ms += 40;
  line.start(ProgressPhase::kScan, 9000);
  EXPECT_EQ(screen.lines.size(), 6u);
  screen.now_ms += 60;
  line.update(2048);
  ASSERT_EQ(screen.lines.size(), 7u);
  EXPECT_EQ(screen.lines.back(), "twofold: scanning, 2048 of 9000 keys (22%)");
}

}  // namespace
