// The run driver: the command line, the set-up, the load phase, the scan and
// the end of one whole report.
#include "app/twofold.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/command_line.h"
#include "app/group_writer.h"
#include "app/input_files.h"
#include "app/load.h"
#include "app/password_key.h"
#include "app/progress.h"
#include "app/run_end.h"
#include "app/run_state.h"
#include "app/scan.h"
#include "app/user_file_layout.h"
#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "port/console.h"
#include "port/files.h"
#include "port/output.h"

char start_flag = 0;

namespace {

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
  const char* dbname = run_item(run).schema_file;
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
  return std::max<std::int64_t>(size / static_cast<std::int64_t>(user_file::kRecordSize) - std::max(start_rec, 0), 0);
}

// The scan, with the pairs printed as the report or written as groups in a
// data format.
void scan(RunState& run, std::optional<GroupFormat> data_format) {
  if (!data_format) {
    scan_duplicates(run);
    return;
  }
  const std::unique_ptr<GroupWriter> groups = make_group_writer(*data_format, run.dup_item, port::out);
  scan_groups(run, *groups);
}

int run_report(RunState& run, std::int32_t start_rec, std::optional<GroupFormat> data_format) {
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
  scan(run, data_format);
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
  // In a data format standard output carries the data alone; every note and
  // message, the usage text among them, goes to standard error.
  port::set_data_mode(line.data_format.has_value());
  if (line.verdict != CommandLineVerdict::kRun) return finish_run(answer_without_run(line));
  port::enable_progress(line.progress && port::stderr_is_terminal() && !port::stdout_is_terminal());
  port::ctrl_break_on();
  catch_stop_signals();
  RunState run;
  choose_item(run, line.dup_item);
  copy_text(run.area_code, line.area_code);
  run.fold = line.fold;
  return finish_run(run_report(run, line.start_rec, line.data_format));
}
