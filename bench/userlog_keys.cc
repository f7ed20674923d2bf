// userlog_keys: the keys that one TWOFOLD run stores, for the whole-run
// benchmark.
//
//   userlog_keys ITEM AREA_CODE USERLOG CSV SORT_KEYS
//
// Reads USERLOG with the program's own reader and takes each live user's key
// as the run does (ITEM p, n, a or r; the key cut to its field's width; a
// password as its keyed hash). Writes them for the two peers of the
// benchmark: "usernum,key" lines to CSV for SQLite, and to SORT_KEYS one
// zero-ended record per user whose key is not blank (blank keys are never
// reported), the key padded with blanks to its field's width and then the
// user number, for `sort -z -s` and `uniq -z -D -w WIDTH` on the key. Then
// prints the counts a correct run reports, worked out here by sorting the keys
// in memory, with no work file involved:
//   scanned S deleted D duplications DUPS rows ROWS width WIDTH
// where ROWS is the number of users whose non-blank key occurs more than
// once (what the SQLite query and uniq -D give) and DUPS the run's last count.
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

// Width of the key field: 12 for password and phone, 40 for address and name.
std::size_t key_width(char item) { return item == 'p' || item == 'n' ? 12 : 40; }

// The key as the scan compares it, read back from the work file: cut to the
// field's width, control characters as blanks, trailing blanks dropped (the
// field is blank-padded, so they never told keys apart).
std::string stored_key(char item, const USERS& user, const PasswordKeyer& keyer) {
  char hashed[PasswordKeyer::kKeyLength + 1] = {};
  std::string_view text;
  if (item == 'p') {
    if (!keyer.make_key(user.u_password, sizeof user.u_password, hashed)) return {};
    text = hashed;
  } else if (item == 'n') {
    text = user.u_phone;
  } else if (item == 'a') {
    text = user.u_address1;
  } else {
    text = user.u_name;
  }
  std::string key(text.substr(0, std::min(key_width(item), text.size())));
  for (char& c : key) {
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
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

void write_sort_record(std::FILE* sort_keys, const Key& key, std::size_t width) {
  std::fprintf(sort_keys, "%-*s%ld", static_cast<int>(width), key.text.c_str(),
               static_cast<long>(key.usernum));
  std::fputc('\0', sort_keys);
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
  if (argc != 6 || argv[1][0] == '\0' || std::strchr("pnar", argv[1][0]) == nullptr) {
    std::fprintf(stderr, "usage: userlog_keys p|n|a|r AREA_CODE USERLOG CSV SORT_KEYS\n");
    return 2;
  }
  const char item = argv[1][0];
  const std::size_t width = key_width(item);
  char area_code[4] = {};
  std::strncpy(area_code, argv[2], 3);
  std::FILE* userlog = std::fopen(argv[3], "rb");
  std::FILE* csv = std::fopen(argv[4], "w");
  std::FILE* sort_keys = std::fopen(argv[5], "wb");
  const PasswordKeyer keyer;
  if (userlog == nullptr || csv == nullptr || sort_keys == nullptr || !keyer.ready()) {
    std::fprintf(stderr, "userlog_keys: cannot open %s, %s or %s\n", argv[3], argv[4], argv[5]);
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
    if (!is_blank(keys.back().text)) write_sort_record(sort_keys, keys.back(), width);
  }
  const long scanned = user.rec_num;
  const bool csv_written = std::fclose(csv) == 0;
  const bool sort_keys_written = std::fclose(sort_keys) == 0;
  std::fclose(userlog);
  if (!csv_written || !sort_keys_written) {
    std::fprintf(stderr, "userlog_keys: cannot write %s\n", csv_written ? argv[5] : argv[4]);
    return 1;
  }
  const auto [duplications, rows] = count_duplicates(keys);
  std::printf("scanned %ld deleted %ld duplications %ld rows %ld width %zu\n", scanned, deleted,
              duplications, rows, width);
  return 0;
}
