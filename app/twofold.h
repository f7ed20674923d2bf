// The run driver: one whole TWOFOLD report from the command line.
#pragma once

// Exit statuses of a run.
inline constexpr int kExitReportDone = 0;     // a complete report
inline constexpr int kExitRunFailed = 1;      // schema, user file, store or close failure
inline constexpr int kExitUsage = 2;          // usage text or area-code message

// Runs TWOFOLD dup_item [area_code] [start_rec] and returns the exit status.
// The database error report ends the program itself with status 10.
int run_twofold(int argc, const char* const* argv);
