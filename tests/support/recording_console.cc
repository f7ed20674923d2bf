// The recording console of the tests; see recording_console.h.
#include "tests/support/recording_console.h"

namespace testing_support {

ScopedRecordingConsole::ScopedRecordingConsole() { port::set_console(&console_); }
ScopedRecordingConsole::~ScopedRecordingConsole() { port::set_console(nullptr); }

}  // namespace testing_support
