// The progress line of a long run: on standard error, when that is a
// terminal and the report goes elsewhere, the users read of the file's total
// with the percent and the rate, then the keys scanned. At most ten updates a
// second; the line is erased at the end. Nothing of it reaches the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class ProgressPhase { kLoad, kScan };

// The line itself, with its clock and its output given, so that a test can
// drive it.
class ProgressLine {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds, never going back
  using Show = std::function<void(std::string_view)>;

  static constexpr std::int64_t kMinimumGapMs = 100;

  ProgressLine(Clock clock, Show show);

  // A phase begins with `total` steps to go (0 when unknown). The load's
  // first line is shown at once; a later phase's as soon as the gap allows.
  void start(ProgressPhase phase, std::int64_t total);

  // `done` steps of the phase are done: a new line when the last one is at
  // least kMinimumGapMs old.
  void update(std::int64_t done);

  // The text for `done` steps at `now_ms`.
  std::string text(std::int64_t done, std::int64_t now_ms) const;

 private:
  void show_at(std::int64_t done, std::int64_t now_ms);

  Clock clock_;
  Show show_;
  ProgressPhase phase_ = ProgressPhase::kLoad;
  std::int64_t total_ = 0;
  std::int64_t phase_start_ms_ = 0;
  std::int64_t last_shown_ms_ = 0;
  bool shown_ = false;
};

// The run's progress line, when port::progress_enabled(); otherwise these
// count and show nothing.
void progress_start(ProgressPhase phase, std::int64_t total);
void progress_finish();

namespace progress_detail {
inline constexpr std::int32_t kStepsPerCheck = 1024;
extern std::int32_t steps_until_check;
void check();
}  // namespace progress_detail

// One record of the load or one step of the scan. Costs a counter check; the
// clock is read once every kStepsPerCheck steps.
inline void progress_step() {
  if (--progress_detail::steps_until_check <= 0) progress_detail::check();
}
