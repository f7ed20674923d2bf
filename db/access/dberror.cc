// The database error report: a banner on the screen, a key wait, one entry
// appended to the log file, every database closed, and the end of the
// program with exit code 10. Only a log that cannot be opened lets the
// caller go on.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "db/access/dbaccess.h"
#include "db/access/engine.h"
#include "port/console.h"
#include "port/output.h"
#include "util/text.h"

std::FILE* logfile = nullptr;
char logfile_name[14] = "";

namespace {

constexpr std::string_view kDefaultLogName = "dberror.log";
constexpr int kExitDatabaseError = 10;
constexpr const char* kBannerRule =
    "#################################################################";  // 65
constexpr const char* kEntryRule = "#####################################################";  // 53
// Shown in the log's "File = " line when no index is concerned.
constexpr const char* kNoIndexName = "(none)";

// The names the report shows, read only where the tables hold them: a
// failure reported for a number outside the layout must not read past it.
struct Names {
  const char* database;
  const char* index;
};

Names names_of(const db_layout* d, const MYDBINFO* di, int db_num, int index_num) {
  if (db_num < 0 || db_num >= di->num_files) return {"", index_num >= 0 ? "" : kNoIndexName};
  const db_layout& db = d[db_num];
  if (index_num < 0) return {db.db_name, kNoIndexName};
  if (index_num >= kMaxIndexes || index_num >= db.num_indexes) return {db.db_name, ""};
  return {db.db_name, db.index_name[index_num]};
}

// The banner's texts stand as operators know them and their scripts match
// them: the misspelt "OCCURED", " After writing ... key any key" with its
// leading blank, and in the log the two blanks before "index".
void show_banner(const char* err_msg, std::int32_t err_code, const MYDBINFO* di, int db_num,
                 int index_num, const Names& names) {
  port::tell("%s\n", kBannerRule);
  port::tell("###              DATABASE ERROR OCCURED!!!!!!\n");
  port::tell("### %s %" PRId32 "\n", err_msg, err_code);
  port::tell("### file = %d %s num_files = %d\n", db_num, names.database, di->num_files);
  if (index_num > -1) port::tell("### index = %d %s\n", index_num, names.index);
  port::tell("%s\n", kBannerRule);
  port::tell("\n");
  port::tell("****** PLEASE WRITE DOWN THE INFORMATION ABOVE AND CONTACT ******\n");
  port::tell("******            THE OPERATOR'S SUPPORT CONTACT           ******\n");
  port::tell("Please also write down what program you were just in, what was\n");
  port::tell("the last thing you did, and so on - as much information as possible\n");
  port::tell("This will help the operator's support contact to find out what the problem is.\n");
  port::tell(" After writing down the above information, key any key to continue\n");
}

// The log's name: the program's own when it set a clean one, else the
// default. A name without its zero byte inside the array counts as unclean.
void choose_log_name() {
  const std::size_t length = strnlen(logfile_name, sizeof logfile_name);
  if (length > 0 && length < sizeof logfile_name && chkwierd(logfile_name) == 0) return;
  std::memcpy(logfile_name, kDefaultLogName.data(), kDefaultLogName.size());
  logfile_name[kDefaultLogName.size()] = '\0';
}

void write_entry(const char* err_msg, std::int32_t err_code, int db_num, int index_num,
                 const Names& names) {
  std::fprintf(logfile, "%s\n", kEntryRule);
  std::fprintf(logfile, "DB ERROR ENCOUNTERED - IN DBERROR\n");
  std::fprintf(logfile, "%s %" PRId32 "\n", err_msg, err_code);
  std::fprintf(logfile, "File = %d %s  index = %d %s\n", db_num, names.database, index_num,
               names.index);
  if (index_num > -1) std::fprintf(logfile, "### index = %d %s\n", index_num, names.index);
  std::fprintf(logfile, "%s\n", kEntryRule);
}

}  // namespace

void dberror(const char* err_msg, std::int32_t err_code, const db_layout* d, const MYDBINFO* di,
             int db_num, int index_num) {
  if (err_msg == nullptr) err_msg = "";
  const Names names = names_of(d, di, db_num, index_num);
  port::clear_screen();
  show_banner(err_msg, err_code, di, db_num, index_num, names);
  port::wait_key();
  if (logfile == nullptr) {
    choose_log_name();
    logfile = std::fopen(logfile_name, "a+");
    if (logfile == nullptr) {
      port::tell("Error opening database log file %s\n", logfile_name);
      d4close_all();
      return;
    }
  }
  write_entry(err_msg, err_code, db_num, index_num, names);
  std::fclose(logfile);
  logfile = nullptr;
  d4close_all();
  std::exit(kExitDatabaseError);
}
