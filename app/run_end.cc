// The ends a run can take besides its last line: stop signals, a closed
// pipe, a report that cannot be written, and the care for the work files at
// each of them.
#include "app/run_end.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/twofold.h"
#include "db/access/engine.h"
#include "port/console.h"
#include "port/files.h"
#include "port/output.h"
#include "port/process.h"

namespace {

// Data file and index files of each database; names of at most 9 + 4
// characters. Filled before a signal handler may read them.
constexpr int kMaxWorkFiles = 2 * (1 + kMaxIndexes);
char work_file_names[kMaxWorkFiles][16];
volatile std::sig_atomic_t work_file_count = 0;
// Whether the files on disk may be half written, and whether they must go
// at any end (password mode); both read by the signal handler.
volatile std::sig_atomic_t work_files_open = 0;
volatile std::sig_atomic_t work_files_private = 0;
bool work_files_removed = false;

// Only unlink(): safe inside a signal handler as well.
void unlink_work_files() {
  for (int i = 0; i < work_file_count; ++i) port::remove_file(work_file_names[i]);
}

// A run stopped at once cannot close its files properly: none is better
// than one whose header and content disagree.
void on_immediate_stop() {
  if (work_files_open != 0 || work_files_private != 0) unlink_work_files();
}

void close_and_remove_work_files() {
  if (work_files_removed) return;
  work_files_removed = true;
  d4close_all();
  unlink_work_files();
}

void close_work_files() {
  if (work_file_count == 0) return;  // none made yet: the engine holds nothing
  if (work_files_private != 0) {
    close_and_remove_work_files();
  } else {
    d4close_all();
    work_files_closed();
  }
}

void note_file(const char* name, const char* extension) {
  if (work_file_count >= kMaxWorkFiles) return;
  std::snprintf(work_file_names[work_file_count], sizeof work_file_names[0], "%s%s", name,
                extension);
  work_file_count = work_file_count + 1;
}

[[noreturn]] void end_unwritable_report(int error) {
  port::warn("twofold: cannot write the report: %s\n", std::strerror(error));
  close_work_files();
  std::exit(kExitRunFailed);
}

}  // namespace

void note_work_files(const db_layout* d, int num_files) {
  work_file_count = 0;
  for (int db = 0; db < num_files; ++db) {
    note_file(d[db].db_name, ".DBF");
    for (int index = 0; index < d[db].num_indexes; ++index) note_file(d[db].index_name[index], ".NDX");
  }
  work_files_open = 1;
}

void remove_work_files() { unlink_work_files(); }

bool guard_work_files() {
  work_files_private = 1;
  // Actions run in the reverse order of their registration, static objects'
  // destructors included: touching the engine first registers its teardown
  // before this action, so the action still finds the engine alive.
  d4close_all();
  return port::at_program_end(close_and_remove_work_files);
}

void work_files_closed() { work_files_open = 0; }

void catch_stop_signals() { port::catch_stop_signals(on_immediate_stop); }

void stop_if_interrupted() {
  // The report's writer may note its first failed write at any moment. Read
  // before the stop signal, which counts a closed pipe as SIGPIPE, the error
  // is one that the signal has seen too: a closed pipe always stops the run
  // by SIGPIPE, never as a report that cannot be written.
  const int output_error = port::output_error();
  const int signal_number = port::stop_signal();
  if (signal_number == 0) {
    if (output_error != 0) end_unwritable_report(output_error);
    return;
  }
  port::erase_progress();
  port::flush_output();
  close_work_files();
  port::end_by_signal(signal_number);
}

void end_failed_run() {
  port::erase_progress();
  port::flush_output();
  close_work_files();
  std::exit(kExitRunFailed);
}

int finish_run(int status) {
  port::erase_progress();
  port::close_output();
  stop_if_interrupted();
  return status;
}
