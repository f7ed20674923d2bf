// The run driver: the command line, the set-up, the load phase, the scan and
// the end of one whole report.
#include "app/twofold.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/command_line.h"
#include "app/input_files.h"
#include "app/password_key.h"
#include "app/progress.h"
#include "app/run_end.h"
#include "app/run_state.h"
#include "app/scan.h"
#include "app/userlog.h"
#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "port/console.h"
#include "port/files.h"
#include "port/output.h"

char start_flag = 0;

namespace {

// Copies the item of run.users into the key record in use. False only when a
// password could not be hashed.
bool set_key(RunState& run, const PasswordKeyer* keyer) {
  const USERS& user = run.users;
  switch (run.dup_item) {
    case 'p':
      return keyer != nullptr &&
             keyer->make_key(user.u_password, sizeof user.u_password, run.keys.thekey);
    case 'n':
      copy_text(run.keys.thekey, user.u_phone);
      return true;
    case 'a':
      copy_text(run.keyl.thekey, user.u_address1);
      return true;
    default:
      copy_text(run.keyl.thekey, user.u_name);
      return true;
  }
}

const char* stored_key_text(const RunState& run) {
  if (password_mode(run)) return "********";
  return run.keys_ptr == &run.keys ? run.keys.thekey : run.keyl.thekey;
}

// Stores one live user's key. False when the store failed (reported).
bool store_user(RunState& run, std::int32_t user_num, const PasswordKeyer* keyer) {
  if (!set_key(run, keyer)) {
    port::tell("Error hashing the password of user number %ld\n", static_cast<long>(user_num));
    return false;
  }
  run.keys.usernum = user_num;
  run.keyl.usernum = user_num;
  if (dbput(run.d, &run.di, run.keys_ptr, 0, 0) == 0) return true;
  // KEYS.DBF whatever the work file: the message has always said so.
  port::tell("Error in DBPUT of KEYS.DBF user number %ld item %s\n", static_cast<long>(user_num),
              stored_key_text(run));
  return false;
}

struct LoadCounts {
  std::int32_t scanned = 0;
  std::int32_t deleted = 0;
};

// The load phase from `start_rec` on. Empty when a store failed.
std::optional<LoadCounts> load_users(RunState& run, std::int32_t start_rec,
                                     const PasswordKeyer* keyer) {
  LoadCounts counts;
  for (std::int32_t user_num = start_rec;; ++user_num) {
    stop_if_interrupted();
    progress_step();
    run.users.rec_num = user_num;
    if (userdata(&run.users, run.userlog_file, run.area_code) < 0) {
      port::note("Done loading items, checking for duplicates\n");
      counts.scanned = user_num - start_rec;
      return counts;
    }
    if (run.users.deletedflg == 'y') {
      ++counts.deleted;
      continue;
    }
    if (user_num % 100 == 0) {
      port::note("Loading user %ld %s\n", static_cast<long>(user_num), run.users.u_userid);
    }
    if (!store_user(run, user_num, keyer)) return std::nullopt;
  }
}

// Creates the work files; in password mode readable by their owner only and
// deleted at whichever end the program takes.
bool create_work_files(RunState& run) {
  note_work_files(run.d, run.di.num_files);
  if (!password_mode(run)) {
    dbcrtall(run.d, run.di.num_files, 0);
    return true;
  }
  if (!guard_work_files()) {
    port::tell("Error registering the removal of the work files\n");
    return false;
  }
  // Files of an earlier run would keep their modes: made afresh, they get
  // the owner-only one.
  remove_work_files();
  const port::OwnerOnlyFiles owner_only;
  dbcrtall(run.d, run.di.num_files, 0);
  return true;
}

// The report keeps its one line; the operator's copy says why and where.
void tell_user_file_failure(int reason) {
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  const std::string fuller = "Error opening userlog.bbs in " + (error ? std::string(".") : folder) +
                             ": " + std::strerror(reason) + "\n";
  port::tell_fuller("Error opening userlog.bbs\n", fuller);
}

// Loads the schema and opens the user file. False after the failure's message.
bool set_up(RunState& run) {
  const char* dbname = run.keys_ptr == &run.keys ? "keys.d" : "keyl.d";
  char schema_path[4096];
  find_schema_file(dbname, schema_path, sizeof schema_path);
  const int ret_code = dblaylod(schema_path, run.d, &run.di, run.bitflds, 'n');
  if (ret_code != 0) {
    port::tell("Error in dblaylod, ret_code = %d\n", ret_code);
    return false;
  }
  int reason = 0;
  run.userlog_file = open_user_file(&reason);
  if (run.userlog_file == nullptr) {
    tell_user_file_failure(reason);
    return false;
  }
  return true;
}

// The file's records from the start record on, for the progress line; 0
// when unknown.
std::int64_t records_to_read(std::FILE* user_file, std::int32_t start_rec) {
  const std::int64_t size = port::file_size(user_file);
  if (size < 0) return 0;
  return std::max<std::int64_t>(size / kUserRecordSize - std::max(start_rec, 0), 0);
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
  progress_start(ProgressPhase::kLoad, records_to_read(run.userlog_file, start_rec));
  const std::optional<LoadCounts> counts = load_users(run, start_rec, keyer ? &*keyer : nullptr);
  if (!counts) return kExitRunFailed;
  port::note("%ld users were scanned\n", static_cast<long>(counts->scanned));
  port::note("%ld users were marked for deletion\n", static_cast<long>(counts->deleted));
  port::note("NOW SCANNING FOR DUPLICATES!\n");
  progress_start(ProgressPhase::kScan, counts->scanned - counts->deleted);
  scan_duplicates(run);
  progress_finish();
  std::fclose(run.userlog_file);
  // The engine writes out what it holds when it closes the work files; a
  // failure there (a full disk) leaves them damaged. The report itself is
  // complete, so it ends as usual, but the run does not claim success.
  const bool work_files_closed_cleanly = d4close_all() == 0;
  work_files_closed();
  port::note("%ld users had duplications\n", static_cast<long>(run.dup_count));
  return work_files_closed_cleanly ? kExitReportDone : kExitRunFailed;
}

// The command lines that make no run; the exit status for each.
int answer_without_run(const CommandLine& line) {
  switch (line.verdict) {
    case CommandLineVerdict::kHelp:
      print_help();
      return kExitReportDone;
    case CommandLineVerdict::kVersion:
      print_version();
      return kExitReportDone;
    case CommandLineVerdict::kAreaCodeMissing:
      print_area_code_missing();
      return kExitUsage;
    default:
      print_usage();
      return kExitUsage;
  }
}

}  // namespace

int run_twofold(int argc, const char* const* argv) {
  port::buffer_standard_output();
  const CommandLine line = parse_command_line(argc, argv);
  for (const std::string& warning : line.warnings) port::warn("%s\n", warning.c_str());
  if (line.verdict != CommandLineVerdict::kRun) return finish_run(answer_without_run(line));
  port::enable_progress(line.progress && port::stderr_is_terminal() && !port::stdout_is_terminal());
  port::ctrl_break_on();
  catch_stop_signals();
  RunState run;
  run.dup_item = line.dup_item;
  copy_text(run.area_code, line.area_code);
  run.keys_ptr = run.dup_item == 'p' || run.dup_item == 'n' ? static_cast<void*>(&run.keys)
                                                             : static_cast<void*>(&run.keyl);
  return finish_run(run_report(run, line.start_rec));
}
