// The run driver: one whole TWOFOLD report from the command line.
#pragma once

// Exit statuses of a run.
inline constexpr int kExitReportDone = 0;     // a complete report
inline constexpr int kExitRunFailed = 1;      // schema, user file, store, close or report write failure
inline constexpr int kExitUsage = 2;          // usage text or area-code message

// Runs twofold [options] dup_item [area_code] [start_rec] and returns the
// exit status: 0 also after --help and --version, 1 also for a report that
// could not be written. The database error report ends the program itself
// with status 10; a run stopped by a signal, or by the closed pipe of its
// report (SIGPIPE), ends by that signal.
int run_twofold(int argc, const char* const* argv);
