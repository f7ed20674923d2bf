// The duplicate scan and report.
#pragma once

#include "app/group_writer.h"
#include "app/run_state.h"

// Walks index 0 of database 0 once from its first key, and for every pair of
// equal neighbouring keys that are not blank prints the pair line and both
// users' detail blocks, read again from the user file (a user who ends one
// pair and begins the next is read once); adds 2 a pair to
// run.dup_count. Ends at the end of the index or at a failed walk step.
// The users are read again on worker threads ahead of the text; the text and
// every message printed meanwhile come out as if each pair were written
// when found.
void scan_duplicates(RunState& run);

// The same walk with the pairs as data: each run of pairs that follow one
// another is one group of `groups`, its users read again once each, in walk
// order (a user who cannot be read again is left out, with a message);
// dup_count grows as for the report. Ends with groups.finish().
void scan_groups(RunState& run, GroupWriter& groups);
