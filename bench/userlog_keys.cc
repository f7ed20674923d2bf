// userlog_keys: the keys that one TWOFOLD run stores, for the whole-run
// benchmark.
//
//   userlog_keys ITEM AREA_CODE USERLOG CSV
//
// Reads USERLOG with the program's own reader, takes each live user's key as
// the run does (ITEM p, n or r; the key cut to its field's width; a password
// as its keyed hash), and writes "usernum,key" lines to CSV for the SQLite
// side of the benchmark. Then prints the counts a correct run reports, worked
// out here by sorting the keys in memory, with no work file involved:
//   scanned DELETED duplications DUPS rows ROWS
// where ROWS is the number of users whose non-blank key occurs more than
// once (what the SQLite query returns) and DUPS the run's last count.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/password_key.h"
#include "app/userdata.h"

namespace {

struct Key {
  std::string text;
  std::int32_t usernum;
};

// The key as the work file gives it back: cut to the field's width, trailing
// blanks dropped (the field is blank-padded, so they never told keys apart).
std::string stored_key(char item, const USERS& user, const PasswordKeyer& keyer) {
  char hashed[PasswordKeyer::kKeyLength + 1] = {};
  std::string_view text;
  std::size_t width = 12;
  if (item == 'p') {
    if (!keyer.make_key(user.u_password, sizeof user.u_password, hashed)) return {};
    text = hashed;
  } else if (item == 'n') {
    text = user.u_phone;
  } else {
    text = user.u_name;
    width = 40;
  }
  text = text.substr(0, std::min(width, text.size()));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

bool is_blank(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

void write_csv_line(std::FILE* csv, const Key& key) {
  std::fprintf(csv, "%ld,\"", static_cast<long>(key.usernum));
  for (const char c : key.text) {
    if (c == '"') std::fputc('"', csv);
    std::fputc(c, csv);
  }
  std::fputs("\"\n", csv);
}

// The run's last count (two for each pair of equal neighbours) and the number
// of users in groups of equal keys, blank keys left out.
std::pair<long, long> count_duplicates(std::vector<Key>& keys) {
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.text < b.text; });
  long duplications = 0;
  long rows = 0;
  for (std::size_t first = 0; first < keys.size();) {
    std::size_t end = first + 1;
    while (end < keys.size() && keys[end].text == keys[first].text) ++end;
    if (end - first > 1 && !is_blank(keys[first].text)) {
      duplications += 2 * static_cast<long>(end - first - 1);
      rows += static_cast<long>(end - first);
    }
    first = end;
  }
  return {duplications, rows};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || argv[1][0] == '\0' || std::strchr("pnr", argv[1][0]) == nullptr) {
    std::fprintf(stderr, "usage: userlog_keys p|n|r AREA_CODE USERLOG CSV\n");
    return 2;
  }
  const char item = argv[1][0];
  char area_code[4] = {};
  std::strncpy(area_code, argv[2], 3);
  std::FILE* userlog = std::fopen(argv[3], "rb");
  std::FILE* csv = std::fopen(argv[4], "w");
  const PasswordKeyer keyer;
  if (userlog == nullptr || csv == nullptr || !keyer.ready()) {
    std::fprintf(stderr, "userlog_keys: cannot open %s or %s\n", argv[3], argv[4]);
    return 1;
  }
  std::vector<Key> keys;
  long deleted = 0;
  USERS user{};
  for (user.rec_num = 0; userdata(&user, userlog, area_code) == 0; ++user.rec_num) {
    if (user.deletedflg == 'y') {
      ++deleted;
      continue;
    }
    keys.push_back({stored_key(item, user, keyer), user.rec_num});
    write_csv_line(csv, keys.back());
  }
  const long scanned = user.rec_num;
  const bool written = std::fclose(csv) == 0;
  std::fclose(userlog);
  if (!written) {
    std::fprintf(stderr, "userlog_keys: cannot write %s\n", argv[4]);
    return 1;
  }
  const auto [duplications, rows] = count_duplicates(keys);
  std::printf("scanned %ld deleted %ld duplications %ld rows %ld\n", scanned, deleted, duplications,
              rows);
  return 0;
}
