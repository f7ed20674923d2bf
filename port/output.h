// Standard output and standard error, by what a line is for. The report goes
// to a file or a printer, so a failure message or a key prompt printed into
// it alone would never reach the operator at the terminal: such lines are
// also written to standard error whenever standard output is not a terminal.
// Every line the system prints goes through here, so that the order of the
// lines on standard output is the order they were printed in, and so that a
// write that fails is seen.
#pragma once

#include <functional>
#include <string_view>

namespace port {

// A failure message or a key prompt: to standard output as always and, when
// standard output is not a terminal (and standard error is not the same
// file) or can no longer be written, to standard error as well. In data mode
// to standard error only.
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure message like tell(), whose copy on standard error says more than
// the line the report keeps (the reason and the folder of a file that would
// not open, say).
void tell_fuller(std::string_view text, std::string_view fuller_text);

// A warning or a failure that only the operator needs to see: to standard
// error alone, whatever standard output is.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line about the run (the banner, the creation lines, progress, the
// summary): to standard output; in data mode to standard error.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Report text, as it is, to standard output.
void out(std::string_view text);
void out_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Data mode: standard output carries only the data written with out(); the
// notes and the failure messages go to standard error instead.
void set_data_mode(bool on);
bool data_mode();

// Gives standard output a large buffer when it is not a terminal, so that a
// long report goes out in large writes. Call before anything is printed.
void buffer_standard_output();

// Whether standard output / standard error is a terminal.
bool stdout_is_terminal();
bool stderr_is_terminal();

// The self-updating progress line on standard error: shown, replaced by a
// newer text, and erased. A message told meanwhile erases it first. Does
// nothing unless enabled (only sensible when standard error is a terminal).
void enable_progress(bool on);
bool progress_enabled();
void show_progress(std::string_view text);
void erase_progress();

// Report text that its writer has found but not yet written (the scan's
// pairs whose users are still being read): while a writer is set, it is
// called, on the thread that set it, before anything else goes to standard
// output or standard error through tell(), tell_fuller(), note() or
// out_format(), and before standard output is written out (flush_output(),
// and so before every key wait and screen clear), so that the text keeps its
// place before whatever follows it. It writes with out(), which does not
// call it; anything it prints itself does not call it again. Empty removes it.
void set_pending_output(std::function<void()> writer);

// Writes out standard output. 0, or the error number of the first write to
// standard output that failed (a full disk, a closed pipe), from the start of
// the program on. Once a write has failed, the rest of the report is dropped:
// it could only come out with a hole in it.
int flush_output();
// The same without writing anything: the first failure seen so far.
int output_error();

// Writes out and closes standard output at the end of the program, so that
// a failure only the close reports is seen too; the result as flush_output().
// Nothing is written to standard output afterwards (tell() then goes to
// standard error only).
int close_output();

}  // namespace port
