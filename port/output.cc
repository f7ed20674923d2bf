// Standard output and standard error by what a line is for; see output.h.
#include "port/output.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <utility>

namespace port {
namespace {

struct Streams {
  bool stdout_terminal;
  bool stderr_terminal;
  bool same_file;  // standard error is standard output's file (2>&1)
};

const Streams& streams() {
  static const Streams known = [] {
    struct stat out_info {};
    struct stat error_info {};
    const bool same = fstat(STDOUT_FILENO, &out_info) == 0 && fstat(STDERR_FILENO, &error_info) == 0 &&
                      out_info.st_dev == error_info.st_dev && out_info.st_ino == error_info.st_ino;
    return Streams{isatty(STDOUT_FILENO) != 0, isatty(STDERR_FILENO) != 0, same};
  }();
  return known;
}

bool data_only = false;
bool progress_on = false;
std::atomic<bool> progress_shown = false;
bool output_closed = false;
// Set by whichever thread writes the report, read by the run's checks.
std::atomic<int> first_output_error = 0;

std::function<void()> pending_writer;
// The thread that set the writer; only it touches the writer, so a line
// printed on another thread meanwhile leaves it alone.
std::atomic<std::thread::id> pending_writer_thread;
bool writing_pending = false;

// What the pending writer holds goes first; a line it prints itself, or one
// another thread prints meanwhile, does not call it again.
void write_pending() {
  if (pending_writer_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (!pending_writer || writing_pending) return;
  writing_pending = true;
  pending_writer();
  writing_pending = false;
}

bool output_usable() { return first_output_error == 0 && !output_closed; }

// Takes note of the first failed write to standard output and its reason,
// and drops what the stream still holds, so that no later flush (at exit
// among them) tries the write again.
void check_output() {
  if (first_output_error == 0 && ferror_unlocked(stdout) != 0) {
    first_output_error = errno != 0 ? errno : EIO;
    __fpurge(stdout);
  }
}

__attribute__((format(printf, 1, 0))) void to_output(const char* format, std::va_list arguments) {
  if (!output_usable()) return;
  errno = 0;
  std::vfprintf(stdout, format, arguments);
  check_output();
}

__attribute__((format(printf, 1, 0))) void to_error(const char* format, std::va_list arguments) {
  erase_progress();
  std::vfprintf(stderr, format, arguments);
}

bool tell_on_output() { return !data_only && output_usable(); }

bool tell_on_error() {
  const Streams& known = streams();
  return data_only || !output_usable() || (!known.stdout_terminal && !known.same_file);
}

// The 1 MiB buffer of standard output; glibc would otherwise take one disk
// block whatever size it is asked for.
char output_buffer[1 << 20];

}  // namespace

// The printing functions are printf-like on purpose: every caller's format is
// a literal that the format attribute checks, and the messages keep their
// printf texts as they are.
void tell(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  write_pending();
  const bool on_output = tell_on_output();
  const bool on_error = tell_on_error();
  std::va_list arguments;
  va_start(arguments, format);
  if (on_output && on_error) {
    std::va_list copy;
    va_copy(copy, arguments);
    to_output(format, copy);
    va_end(copy);
    to_error(format, arguments);
  } else if (on_output) {
    to_output(format, arguments);
  } else if (on_error) {
    to_error(format, arguments);
  }
  va_end(arguments);
}

void tell_fuller(std::string_view text, std::string_view fuller_text) {
  write_pending();
  const bool on_error = tell_on_error();
  if (tell_on_output()) out(text);
  if (on_error) {
    erase_progress();
    // Standard error has nowhere to report its own failures.
    static_cast<void>(std::fwrite(fuller_text.data(), 1, fuller_text.size(), stderr));
  }
}

void warn(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::va_list arguments;
  va_start(arguments, format);
  to_error(format, arguments);
  va_end(arguments);
}

void note(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  write_pending();
  std::va_list arguments;
  va_start(arguments, format);
  if (data_only) {
    to_error(format, arguments);
  } else {
    to_output(format, arguments);
  }
  va_end(arguments);
}

void out(std::string_view text) {
  if (!output_usable()) return;
  errno = 0;
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
  check_output();
}

void out_format(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  write_pending();
  std::va_list arguments;
  va_start(arguments, format);
  to_output(format, arguments);
  va_end(arguments);
}

void set_data_mode(bool on) { data_only = on; }
bool data_mode() { return data_only; }

void buffer_standard_output() {
  if (streams().stdout_terminal) return;
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
}

bool stdout_is_terminal() { return streams().stdout_terminal; }
bool stderr_is_terminal() { return streams().stderr_terminal; }

void enable_progress(bool on) {
  if (!on) erase_progress();
  progress_on = on;
}

bool progress_enabled() { return progress_on; }

void show_progress(std::string_view text) {
  if (!progress_on) return;
  // From the start of the line, the new text, the rest of the old one cleared.
  std::fputs("\r", stderr);
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
  std::fputs("\033[K", stderr);
  std::fflush(stderr);
  progress_shown = true;
}

void erase_progress() {
  if (!progress_shown.exchange(false)) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

void set_pending_output(std::function<void()> writer) {
  pending_writer = std::move(writer);
  pending_writer_thread.store(pending_writer ? std::this_thread::get_id() : std::thread::id(),
                              std::memory_order_relaxed);
}

int flush_output() {
  write_pending();
  if (!output_usable()) return first_output_error;
  errno = 0;
  std::fflush(stdout);
  check_output();
  return first_output_error;
}

int output_error() { return first_output_error; }

int close_output() {
  flush_output();
  if (output_closed) return first_output_error;
  output_closed = true;
  errno = 0;
  if (std::fclose(stdout) != 0 && first_output_error == 0) first_output_error = errno != 0 ? errno : EIO;
  return first_output_error;
}

}  // namespace port
