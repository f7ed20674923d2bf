// The pending writer of port/output.h: what it holds goes out before a
// message, a note, formatted report text and every flush, but not before
// plain report text, which is how it writes; a line it prints itself does
// not call it again, nor does a line printed on another thread.
#include "port/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

// Report text held back, written by the pending writer.
class HeldText {
 public:
  HeldText() {
    port::set_pending_output([this] {
      ++calls;
      port::out(held);
      if (!held.empty()) port::tell("(said while writing)\n");
      held.clear();
    });
  }
  ~HeldText() { port::set_pending_output(nullptr); }
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;

  std::string held;
  int calls = 0;
};

std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  port::flush_output();
  return testing::internal::GetCapturedStdout();
}

struct Case {
  const char* what;
  std::function<void()> print;
  const char* out;
};

TEST(PendingOutput, GoesOutBeforeWhatFollowsIt) {
  const Case cases[] = {
      {"a message", [] { port::tell("message\n"); }, "pair\n(said while writing)\nmessage\n"},
      {"a note", [] { port::note("note\n"); }, "pair\n(said while writing)\nnote\n"},
      {"formatted text", [] { port::out_format("%d\n", 7); }, "pair\n(said while writing)\n7\n"},
      {"a flush", [] { port::flush_output(); }, "pair\n(said while writing)\n"},
      // Plain report text is the writer's own: it goes first, the held text at the flush.
      {"report text", [] { port::out("text\n"); }, "text\npair\n(said while writing)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldText pending;
    pending.held = "pair\n";
    EXPECT_EQ(printed(c.print), c.out);
  }
}

TEST(PendingOutput, OnlyTheThreadThatSetItCallsIt) {
  HeldText pending;
  pending.held = "pair\n";
  const std::string out = printed([] { std::thread([] { port::note("from a worker\n"); }).join(); });
  EXPECT_EQ(out, "from a worker\npair\n(said while writing)\n");
  EXPECT_EQ(pending.calls, 1);  // by the flush, on this thread
}

TEST(PendingOutput, RemovedItIsNotCalled) {
  int calls = 0;
  port::set_pending_output([&calls] { ++calls; });
  port::set_pending_output(nullptr);
  EXPECT_EQ(printed([] { port::tell("message\n"); }), "message\n");
  EXPECT_EQ(calls, 0);
}

}  // namespace
