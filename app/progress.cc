// The progress line: counting steps cheaply, and turning the count into a
// line at most ten times a second; see progress.h.
#include "app/progress.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "port/output.h"

// Counts steps and turns the count into a status line. A countdown that reaches zero calls
// check(), which adds a batch to steps_done and passes it to run_line; that formats and shows the
// text unless the last line is too recent. The counters are plain globals, so starting, stepping
// and finishing belong on one thread.
ProgressLine::ProgressLine(Clock clock, Show show) : clock_(std::move(clock)), show_(std::move(show)) {}

void ProgressLine::start(ProgressPhase phase, std::int64_t total) {
  phase_ = phase;
  total_ = total;
  phase_start_ms_ = clock_();
  // last_shown_ms_ means nothing until a line has been shown, so the first line skips the gap
  // test.
  if (shown_) {
    update(0);
  } else {
    show_at(0, phase_start_ms_);
  }
}

void ProgressLine::update(std::int64_t done) {
  const std::int64_t now_ms = clock_();
  if (shown_ && now_ms - last_shown_ms_ < kMinimumGapMs) return;
  show_at(done, now_ms);
}

void ProgressLine::show_at(std::int64_t done, std::int64_t now_ms) {
  show_(text(done, now_ms));
  last_shown_ms_ = now_ms;
  shown_ = true;
}

std::string ProgressLine::text(std::int64_t done, std::int64_t now_ms) const {
  std::string line = "twofold: ";
  if (phase_ == ProgressPhase::kScan) line += "scanning, ";
  line += std::to_string(done);
  if (total_ > 0) {
    // 1536 of 2000 gives 76, rounded down; the cap covers more steps than the total promised.
    const std::int64_t percent = std::min<std::int64_t>(done * 100 / total_, 100);
    line += " of " + std::to_string(total_);
    line += phase_ == ProgressPhase::kLoad ? " users read (" : " keys (";
    line += std::to_string(percent) + "%)";
  } else {
    line += phase_ == ProgressPhase::kLoad ? " users read" : " keys";
  }
  const std::int64_t elapsed_ms = now_ms - phase_start_ms_;
  // The rate divides by the elapsed time, so that must not be zero: 2048 users in 500 ms give 4096
  // users/s.
  if (phase_ == ProgressPhase::kLoad && elapsed_ms > 0 && done > 0) {
    line += ", " + std::to_string(done * 1000 / elapsed_ms) + " users/s";
  }
  return line;
}

namespace {

std::int64_t steady_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<ProgressLine> run_line;
std::int64_t steps_done = 0;

// Far enough that a run without the line hardly ever comes to check().
constexpr std::int32_t kNeverCheck = std::numeric_limits<std::int32_t>::max();

}  // namespace

namespace progress_detail {

std::int32_t steps_until_check = kNeverCheck;

void check() {
  if (!run_line) {
    steps_until_check = kNeverCheck;
    return;
  }
  // Steps short of a full batch are not counted yet: after 1500 steps the count is 1024.
  steps_done += kStepsPerCheck;
  steps_until_check = kStepsPerCheck;
  run_line->update(steps_done);
}

}  // namespace progress_detail

void progress_start(ProgressPhase phase, std::int64_t total) {
  if (!port::progress_enabled()) return;
  if (!run_line) run_line.emplace(steady_milliseconds, port::show_progress);
  steps_done = 0;
  // A part batch left from the phase before is dropped here.
  progress_detail::steps_until_check = progress_detail::kStepsPerCheck;
  run_line->start(phase, total);
}

void progress_finish() {
  run_line.reset();
  progress_detail::steps_until_check = kNeverCheck;
  port::erase_progress();
}
