#include "app/twofold.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "app/input_files.h"
#include "app/load.h"
#include "app/password_key.h"
#include "app/run_end.h"
#include "app/run_state.h"
#include "app/scan.h"
#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "port/console.h"
#include "port/output.h"

char start_flag = 0;

namespace {

// Creates the work files; in password mode readable by their owner only and
// deleted at whichever end the program takes.
bool create_work_files(RunState& run) {
  if (!password_mode(run)) {
    dbcrtall(run.d, run.di.num_files, 0);
    return true;
  }
  if (!guard_work_files(run.d, run.di.num_files)) {
    port::tell("Error registering the removal of the work files\n");
    return false;
  }
  begin_private_creation();
  dbcrtall(run.d, run.di.num_files, 0);
  end_private_creation();
  return true;
}

// Loads the schema and opens the user file. False after the failure's message.
bool set_up(RunState& run) {
  const char* dbname = run_item(run).schema_file;
  char schema_path[4096];
  find_schema_file(dbname, schema_path, sizeof schema_path);
  const int ret_code = dblaylod(schema_path, run.d, &run.di, run.bitflds, 'n');
  if (ret_code != 0) {
    port::tell("Error in dblaylod, ret_code = %d\n", ret_code);
    return false;
  }
  run.userlog_file = open_user_file();
  if (run.userlog_file == nullptr) {
    port::tell("Error opening userlog.bbs\n");
    return false;
  }
  return true;
}

int run_report(RunState& run, std::int32_t start_rec) {
  if (!set_up(run)) return kExitRunFailed;
  std::optional<PasswordKeyer> keyer;
  if (password_mode(run)) {
    keyer.emplace();
    if (!keyer->ready()) {
      port::tell("Error drawing the key for the password hashes\n");
      return kExitRunFailed;
    }
  }
  port::note("     Twofold\n\n");
  if (!create_work_files(run)) return kExitRunFailed;
  const std::optional<LoadCounts> counts = load_users(run, start_rec, keyer ? &*keyer : nullptr);
  if (!counts) return kExitRunFailed;
  port::note("%ld users were scanned\n", static_cast<long>(counts->scanned));
  port::note("%ld users were marked for deletion\n", static_cast<long>(counts->deleted));
  port::note("NOW SCANNING FOR DUPLICATES!\n");
  scan_duplicates(run);
  std::fclose(run.userlog_file);
  // The engine writes out what it holds when it closes the work files; a
  // failure there (a full disk) leaves them damaged. The report itself is
  // complete, so it ends as usual, but the run does not claim success.
  const bool work_files_closed = d4close_all() == 0;
  port::note("%ld users had duplications\n", static_cast<long>(run.dup_count));
  return work_files_closed ? kExitReportDone : kExitRunFailed;
}

}  // namespace

int run_twofold(int argc, const char* const* argv) {
  port::buffer_standard_output();
  const CommandLine line = parse_command_line(argc, argv);
  if (line.verdict == CommandLineVerdict::kUsage) {
    print_usage();
    return kExitUsage;
  }
  if (line.verdict == CommandLineVerdict::kAreaCodeMissing) {
    print_area_code_missing();
    return kExitUsage;
  }
  port::ctrl_break_on();
  catch_stop_signals();
  RunState run;
  choose_item(run, line.dup_item);
  copy_text(run.area_code, line.area_code);
  return run_report(run, line.start_rec);
}
