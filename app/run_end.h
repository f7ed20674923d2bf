// How a run ends besides its last line: the care for the work files, the
// signals that stop a run, and a report that can no longer be written.
#pragma once

#include "db/layout/db_layout.h"

// Takes note of the data and index files that file creation is about to make
// for databases 0 to num_files - 1. From now on until they are closed at the
// end (work_files_closed), a run stopped at once deletes them rather than
// leave files that xBase readers would read differently.
void note_work_files(const db_layout* d, int num_files);

// Deletes the noted files, as an earlier run may have left them.
void remove_work_files();

// Password mode: registers the end-of-program action that closes every
// database and deletes the noted files, whichever way the program ends from
// now on (exit, the database error report, a stop signal). False when the
// action could not be registered.
bool guard_work_files();

// The work files are closed and complete on disk: a run stopped at once
// keeps them now (except in password mode).
void work_files_closed();

// Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE, so that a stopped run still
// writes out its buffered report and leaves its work files closed properly,
// or in password mode deleted. The run stops at its next record
// (stop_if_interrupted); a second signal stops it at once.
void catch_stop_signals();

// Called once a record: when a stop signal has come or the report's pipe was
// closed, writes out standard output, closes every database, deletes
// password mode's work files, and ends the program by the signal. When the
// report can no longer be written otherwise (a full disk), says so and ends
// the program with status 1.
void stop_if_interrupted();

// Ends a run that cannot go on (a worker thread could not be started, say)
// after its message: writes out standard output, closes the work files as
// the end of a run does (in password mode deletes them) and ends the program
// with status 1.
[[noreturn]] void end_failed_run();

// The end of every run: writes out and closes standard output, then ends the
// program as stop_if_interrupted() does if it must; else returns `status`.
int finish_run(int status);
