// The engine against SQLite on TWOFOLD's job: append n records (a random
// 12-character key, one in ten a repeat of an earlier key, and a 7-digit
// number) under one non-unique index on the key, walk the whole index in key
// order reading each key, close. The engine's child then reopens the files
// and walks them again, which reads the data file in key order (the copy of
// the records in key order that the first walk used is gone by then). Each
// job runs in a child process of its own, so that its peak memory is its
// own. Prints one line per job and a summary.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/access/engine.h"

namespace {

// Record i of the job, made afresh from i alone so that no job holds the
// whole input in memory: a random 12-character key, or for one record in
// ten the key of a random earlier record, and a 7-digit number.
struct Record {
  char key[13];
  long number;
};

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

Record record_of(std::uint64_t i) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Record record{};
  record.number = static_cast<long>(mix(i ^ 0x5555) % 10000000);
  std::uint64_t source = i;
  while (source > 0 && mix(source) % 10 == 0) source = mix(source + 1) % source;
  std::uint64_t bits = mix(source * 2 + 1);
  for (int c = 0; c < 12; ++c) {
    if (c == 6) bits = mix(bits);
    record.key[c] = kAlphabet[bits % 36];
    bits /= 36;
  }
  return record;
}

// Walks the selected index from the top, checking the order; the number of
// keys walked, or -1.
long walk_in_order(std::int32_t key) {
  long walked = 0;
  char previous[13] = "";
  for (int result = d4top(); result == 0; result = d4skip(1)) {
    const char* text = f4str(key);
    if (std::strcmp(text, previous) < 0) return -1;
    std::memcpy(previous, text, 13);
    ++walked;
  }
  return walked;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine's job; returns the number of keys walked in order, or -1, and
// the time of a walk after reopening in `reopened_seconds`.
long engine_job(long count, double& reopened_seconds) {
  FIELD fields[2] = {};
  std::snprintf(fields[0].name, sizeof fields[0].name, "THEKEY");
  fields[0].type = 'C';
  fields[0].width = 12;
  std::snprintf(fields[1].name, sizeof fields[1].name, "NUM");
  fields[1].type = 'N';
  fields[1].width = 7;
  if (d4create("BENCH", 2, fields, 0) < 0 || i4index("BENCH1", "THEKEY", 0, 0) < 0) return -1;
  const std::int32_t key = f4ref("THEKEY");
  const std::int32_t number = f4ref("NUM");
  for (long i = 0; i < count; ++i) {
    const Record record = record_of(static_cast<std::uint64_t>(i));
    const double value = static_cast<double>(record.number);
    if (f4replace(key, record.key) != 0 || f4replace(number, &value) != 0 || d4write(0) != 0) {
      return -1;
    }
  }
  const long walked = walk_in_order(key);
  if (d4close_all() != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  if (d4use("BENCH") < 0 || i4open("BENCH1") < 0) return -1;
  const long walked_again = walk_in_order(f4ref("THEKEY"));
  if (d4close_all() != 0) return -1;
  reopened_seconds = seconds_since(start);
  return walked == walked_again ? walked : -1;
}

bool sqlite_ok(sqlite3* db, const char* statement) {
  return sqlite3_exec(db, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
}

long sqlite_job(long count) {
  sqlite3* db = nullptr;
  if (sqlite3_open("bench.sqlite", &db) != SQLITE_OK) return -1;
  bool ok = sqlite_ok(db, "PRAGMA journal_mode=OFF") && sqlite_ok(db, "PRAGMA synchronous=OFF") &&
            sqlite_ok(db, "BEGIN") && sqlite_ok(db, "CREATE TABLE t (key TEXT, num INTEGER)") &&
            sqlite_ok(db, "CREATE INDEX t_key ON t (key)");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (long i = 0; ok && i < count; ++i) {
    const Record record = record_of(static_cast<std::uint64_t>(i));
    sqlite3_bind_text(insert, 1, record.key, 12, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, record.number);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite_ok(db, "COMMIT");
  if (!ok) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_stmt* scan = nullptr;
  long walked = 0;
  if (sqlite3_prepare_v2(db, "SELECT key FROM t ORDER BY key", -1, &scan, nullptr) == SQLITE_OK) {
    std::string previous;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(scan, 0));
      if (previous > text) {
        walked = -1;
        break;
      }
      previous = text;
      ++walked;
    }
  }
  sqlite3_finalize(scan);
  sqlite3_close(db);
  return walked;
}

struct Measure {
  double seconds = 0;
  double reopened_seconds = 0;  // the engine's walk after reopening
  double peak_mb = 0;
  long walked = -1;
};

// Runs one job in a fresh folder inside a child; the child reports its
// walk count and time through a pipe, wait4 gives its peak memory.
Measure measure(bool engine, long count) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    char folder[] = "/tmp/twofold-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) _exit(2);
    const auto start = std::chrono::steady_clock::now();
    double reopened = 0;
    const long walked = engine ? engine_job(count, reopened) : sqlite_job(count);
    const double seconds = seconds_since(start) - reopened;
    std::filesystem::remove_all(folder);
    const Measure result{seconds, reopened, 0, walked};
    if (write(channel[1], &result, sizeof result) != sizeof result) _exit(3);
    _exit(0);
  }
  close(channel[1]);
  Measure result;
  if (read(channel[0], &result, sizeof result) != sizeof result) result.walked = -1;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return result;
}

}  // namespace

// The best of `runs` runs: the least time and the least peak, which are the
// figures least disturbed by whatever else the machine does.
Measure best_of(int runs, bool engine, long count) {
  Measure best = measure(engine, count);
  for (int i = 1; i < runs; ++i) {
    const Measure next = measure(engine, count);
    if (next.walked != best.walked) best.walked = -1;
    best.seconds = std::min(best.seconds, next.seconds);
    best.reopened_seconds = std::min(best.reopened_seconds, next.reopened_seconds);
    best.peak_mb = std::min(best.peak_mb, next.peak_mb);
  }
  return best;
}

int main(int argc, char** argv) {
  const long small = argc > 1 ? std::atol(argv[1]) : 100000;
  const long large = argc > 2 ? std::atol(argv[2]) : 1000000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::printf("best of %d runs each\n", runs);
  std::printf("%-8s %9s %10s %10s %8s %10s\n", "job", "records", "seconds", "peak MB", "walked",
              "ratio");
  Measure engine_runs[2], sqlite_runs[2];
  const long sizes[2] = {small, large};
  for (int i = 0; i < 2; ++i) {
    engine_runs[i] = best_of(runs, true, sizes[i]);
    sqlite_runs[i] = best_of(runs, false, sizes[i]);
    for (const auto& [name, run] : {std::pair{"engine", engine_runs[i]}, std::pair{"sqlite", sqlite_runs[i]}}) {
      std::printf("%-8s %9ld %10.3f %10.1f %8ld %10s\n", name, sizes[i], run.seconds, run.peak_mb,
                  run.walked, "");
    }
    std::printf("%-8s %9ld %10.3f %10s %8s %10s\n", "reopened", sizes[i], engine_runs[i].reopened_seconds,
                "", "", "");
    std::printf("%-8s %9ld %10s %10s %8s %9.2fx\n", "sqlite/engine", sizes[i], "", "", "",
                sqlite_runs[i].seconds / engine_runs[i].seconds);
  }
  const double growth = engine_runs[1].seconds / engine_runs[0].seconds;
  const double n_log_n = (static_cast<double>(large) * std::log(static_cast<double>(large))) /
                         (static_cast<double>(small) * std::log(static_cast<double>(small)));
  std::printf("engine growth %ld -> %ld: %.2fx (n log n: %.2fx)\n", small, large, growth, n_log_n);
  const bool walked_all = engine_runs[0].walked == small && engine_runs[1].walked == large &&
                          sqlite_runs[0].walked == small && sqlite_runs[1].walked == large;
  const bool fast = sqlite_runs[1].seconds >= 2 * engine_runs[1].seconds;
  const bool lean = engine_runs[1].peak_mb < 64;
  const bool scales = growth <= n_log_n;
  std::printf("targets: every key walked %s, 2x faster than SQLite %s, peak under 64 MB %s, "
              "n log n %s\n",
              walked_all ? "yes" : "NO", fast ? "yes" : "NO", lean ? "yes" : "NO",
              scales ? "yes" : "NO");
  // Timings vary with the machine's load: they are reported, and only a
  // wrong walk fails the run.
  return walked_all ? 0 : 1;
}
