#include "app/run_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "db/access/engine.h"
#include "port/console.h"
#include "port/output.h"

namespace {

// Data file and index files of each database; names of at most 9 + 4
// characters. Filled before the signal handlers may read them.
constexpr int kMaxWorkFiles = 2 * (1 + kMaxIndexes);
char work_file_names[kMaxWorkFiles][16];
volatile std::sig_atomic_t work_file_count = 0;
bool work_files_removed = false;
mode_t saved_mask = 0;

volatile std::sig_atomic_t pending_signal = 0;

// Only unlink(): safe inside a signal handler as well.
void unlink_work_files() {
  for (int i = 0; i < work_file_count; ++i) unlink(work_file_names[i]);
}

void close_and_remove_work_files() {
  if (work_files_removed) return;
  work_files_removed = true;
  d4close_all();
  unlink_work_files();
}

void note_file(const char* name, const char* extension) {
  if (work_file_count >= kMaxWorkFiles) return;
  std::snprintf(work_file_names[work_file_count], sizeof work_file_names[0], "%s%s", name,
                extension);
  work_file_count = work_file_count + 1;
}

void end_by_signal(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  _exit(128 + signal_number);
}

void on_stop_signal(int signal_number) {
  if (pending_signal != 0) {
    unlink_work_files();
    end_by_signal(signal_number);
  }
  pending_signal = signal_number;
}

}  // namespace

bool guard_work_files(const db_layout* d, int num_files) {
  work_file_count = 0;
  for (int db = 0; db < num_files; ++db) {
    note_file(d[db].db_name, ".DBF");
    for (int index = 0; index < d[db].num_indexes; ++index) note_file(d[db].index_name[index], ".NDX");
  }
  // Actions run in the reverse order of their registration, static objects'
  // destructors included: touching the engine first registers its teardown
  // before this action, so the action still finds the engine alive.
  d4close_all();
  return port::at_program_end(close_and_remove_work_files);
}

void begin_private_creation() {
  unlink_work_files();
  saved_mask = umask(077);
}

void end_private_creation() { umask(saved_mask); }

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

void stop_if_interrupted() {
  const int signal_number = pending_signal;
  if (signal_number == 0) return;
  port::flush_output();
  if (work_file_count > 0) {
    close_and_remove_work_files();
  } else {
    d4close_all();
  }
  end_by_signal(signal_number);
}
