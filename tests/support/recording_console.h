// A console for tests: records what was asked of it and never waits.
#pragma once

#include "port/console.h"

namespace testing_support {

class RecordingConsole : public port::Console {
 public:
  void clear_screen() override { ++screen_clears; }
  void wait_key() override { ++keys_awaited; }

  int screen_clears = 0;
  int keys_awaited = 0;
};

// Installs a RecordingConsole for the lifetime of the object.
class ScopedRecordingConsole {
 public:
  ScopedRecordingConsole();
  ~ScopedRecordingConsole();
  ScopedRecordingConsole(const ScopedRecordingConsole&) = delete;
  ScopedRecordingConsole& operator=(const ScopedRecordingConsole&) = delete;

  RecordingConsole& operator*() { return console_; }
  RecordingConsole* operator->() { return &console_; }

 private:
  RecordingConsole console_;
};

}  // namespace testing_support
