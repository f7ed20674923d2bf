// How a run ends besides its last line: the care for password mode's work
// files and the signals that stop a run.
#pragma once

#include "db/layout/db_layout.h"

// Takes note of the data and index files that file creation makes for
// databases 0 to num_files - 1, and registers the end-of-program action that
// closes every database and deletes those files, whichever way the program
// ends from now on (exit, the database error report, SIGINT, SIGTERM or
// SIGHUP). False when the action could not be registered.
bool guard_work_files(const db_layout* d, int num_files);

// Deletes the noted work files left by an earlier run and makes the files
// created from now on readable by their owner only; end_private_creation()
// restores the earlier file creation mask.
void begin_private_creation();
void end_private_creation();

// Catches SIGINT, SIGTERM and SIGHUP so that a stopped run still writes out
// its buffered report and, in password mode, deletes its work files. The
// run stops at its next record (stop_if_interrupted); a second signal stops
// it at once.
void catch_stop_signals();

// When a stop signal has come: writes out standard output, closes every
// database, runs the work-file action, and ends the program by that signal.
void stop_if_interrupted();
