// mkuserlog: writes a sample USERLOG.BBS for demos, tests and benchmarks.
//
//   mkuserlog --users N [--seed S] [--dup-percent P] [--deleted-percent P]
//             [--phone-share-percent P] [--end-flag] -o FILE
//
// Every user is one 512-byte record as the BBS writes it, laid out as
// app/user_file_layout.h says (the reader's layout). The users are made to
// look like a real board's: people who keep several accounts (sharing some or
// all of password, phone, address and real name), popular passwords, phone
// numbers written in many ways (seven digits, ten with any punctuation,
// eleven with a leading 1), empty and blank items, texts longer than their
// fields, names with letters of the DOS code page above 127, and deleted
// users. --end-flag writes an end-of-users record after the N users, followed
// by a few records a reader must not reach. --phone-share-percent P makes
// about P% of the users share a phone number with others who are not their
// aliases (households and offices on one line: a few users a line); without
// it the file is what it always was. The same seed gives the same file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/user_file_layout.h"

namespace {

constexpr int kRecordSize = static_cast<int>(user_file::kRecordSize);

struct Options {
  long long users = 2000;
  std::uint64_t seed = 1;
  int dup_percent = 12;
  int deleted_percent = 3;
  int phone_share_percent = 0;
  bool end_flag = false;
  const char* output = nullptr;
};

// splitmix64: small, fast and the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  bool percent(int chance) { return below(100) < static_cast<std::uint64_t>(chance); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Names in CP437: 0x81 u-umlaut, 0x82 e-acute, 0x94 o-umlaut, 0x8A e-grave,
// 0xA4 n-tilde, 0x87 c-cedilla.
constexpr const char* kFirstNames[] = {
    "John", "Mary", "Robert", "Linda", "Michael", "Susan", "David", "Karen", "James",
    "Nancy", "William", "Betty", "Richard", "Helen", "Thomas", "Sandra", "Mark", "Donna",
    "Steven", "Carol", "Paul", "Ruth", "Kevin", "Sharon", "Brian", "Laura", "Gary", "Amy",
    "Ren\x82", "J\x81rgen", "Fran\x87ois", "Jos\x82", "Bj\x94rn", "Mich\212le"};
constexpr const char* kLastNames[] = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Wilson",
    "Anderson", "Taylor", "Thomas", "Moore", "Martin", "Jackson", "Thompson", "White",
    "Harris", "Clark", "Lewis", "Walker", "Hall", "Allen", "Young", "King", "Wright",
    "M\x81ller", "Pe\244a", "Sch\x94n", "Garc\241a", "Lef\212vre"};
constexpr const char* kHandles[] = {"SYSOP", "DRAGON", "WIZARD", "MODEM", "HACKER", "PHREAK",
                                    "SHADOW", "ZAPPER", "NOMAD", "VIPER", "BLADE", "GHOST"};
constexpr const char* kStreets[] = {"Main", "Oak", "Maple", "Cedar", "Elm", "Lake", "Hill",
                                    "Euclid", "Superior", "Detroit", "Lorain", "Mayfield"};
constexpr const char* kStreetKinds[] = {"St", "Ave", "Rd", "Blvd", "Dr", "Ln"};
struct Place {
  const char* city;
  const char* state;
  const char* zip;
  const char* area;
};
constexpr Place kPlaces[] = {{"Cleveland", "OH", "44101", "216"}, {"Akron", "OH", "44301", "216"},
                             {"Parma", "OH", "44129", "216"},     {"Toledo", "OH", "43601", "419"},
                             {"Columbus", "OH", "43085", "614"},  {"Pittsburgh", "PA", "15201", "412"},
                             {"Detroit", "MI", "48201", "313"},   {"Buffalo", "NY", "14201", "716"}};
constexpr const char* kPopularPasswords[] = {"PASSWORD", "SECRET", "LETMEIN", "QWERTY",
                                             "MODEM",    "12345",  "GOD",     "LOVE"};
constexpr const char kPasswordLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// What one person is: the items that their accounts may share. Made from
// the person's number alone, so an alias account recreates it.
struct Person {
  char name[64];
  char address[72];
  char password[9];
  char phone_digits[11];  // ten digits
  const Place* place;
};

// The seven digits of a person's phone number (exchange 200 to 999, then the
// line) as one number below kLocalNumbers. Distinct people get distinct ones,
// up to kLocalNumbers people: drawn at random they would collide more and more
// as the file grows, and seven-digit numbers of every area meet under the one
// area code of a run, so only aliases are to share a number.
constexpr std::uint64_t kLocalNumbers = std::uint64_t{800} * 10000;
// Coprime to kLocalNumbers (2^9 * 5^6): number * step + offset is one-to-one.
constexpr std::uint64_t kLocalStep = 2718281;

std::uint64_t local_number(std::uint64_t seed, long long number) {
  const std::uint64_t offset = Random(seed).below(kLocalNumbers);
  return (static_cast<std::uint64_t>(number) % kLocalNumbers * kLocalStep + offset) % kLocalNumbers;
}

Person make_person(std::uint64_t seed, long long number) {
  Random random(seed * 1000003u + static_cast<std::uint64_t>(number));
  // One draw a statement: the order of a call's arguments is the
  // compiler's, and the file must not depend on it.
  Person person{};
  const char* first_name = random.pick(kFirstNames);
  const char* last_name = random.pick(kLastNames);
  const bool has_initial = random.percent(60);
  const auto initial = static_cast<char>('A' + random.below(26));
  if (has_initial) {
    std::snprintf(person.name, sizeof person.name, "%s %c. %s", first_name, initial, last_name);
  } else {
    std::snprintf(person.name, sizeof person.name, "%s %s", first_name, last_name);
  }
  const auto house = static_cast<unsigned>(1 + random.below(29999));
  const char* street = random.pick(kStreets);
  const char* street_kind = random.pick(kStreetKinds);
  std::snprintf(person.address, sizeof person.address, "%u %s %s", house, street, street_kind);
  if (random.percent(1)) {  // longer than the field holds
    std::snprintf(person.address, sizeof person.address,
                  "%u North %s Street, Building 7, Apartment 1203", house % 1000, street);
  }
  if (random.percent(15)) {
    std::snprintf(person.password, sizeof person.password, "%s", random.pick(kPopularPasswords));
  } else {
    const std::size_t length = 4 + random.below(5);
    for (std::size_t i = 0; i < length; ++i) {
      person.password[i] = kPasswordLetters[random.below(sizeof kPasswordLetters - 1)];
    }
  }
  person.place = &random.pick(kPlaces);
  const std::uint64_t local = local_number(seed, number);
  std::snprintf(person.phone_digits, sizeof person.phone_digits, "%s%03u%04u", person.place->area,
                static_cast<unsigned>(200 + local / 10000), static_cast<unsigned>(local % 10000));
  return person;
}

// One way of writing a ten-digit number, as users typed them in.
void write_phone(Random& random, const char* d, char* out, std::size_t size) {
  switch (random.below(8)) {
    case 0: std::snprintf(out, size, "(%.3s) %.3s-%.4s", d, d + 3, d + 6); break;
    case 1: std::snprintf(out, size, "%.3s-%.3s-%.4s", d, d + 3, d + 6); break;
    case 2: std::snprintf(out, size, "%.3s/%.3s-%.4s", d, d + 3, d + 6); break;
    case 3: std::snprintf(out, size, "%.3s.%.3s.%.4s", d, d + 3, d + 6); break;
    case 4: std::snprintf(out, size, "%.10s", d); break;
    case 5:
      // Eleven digits stay as typed; with punctuation they are longer than
      // the key holds, and cut short they meet others, so only a few.
      if (random.percent(2)) {
        std::snprintf(out, size, "1-%.3s-%.3s-%.4s", d, d + 3, d + 6);
      } else {
        std::snprintf(out, size, "1%.10s", d);
      }
      break;
    default: std::snprintf(out, size, "%.3s-%.4s", d + 3, d + 6); break;  // seven digits
  }
}

// The items of one account, before they go into the record.
struct Account {
  char userid[96];
  char password[9];
  char address1[72];
  char address2[48];
  char city[24];
  char state[8];
  char zip[12];
  char phone[24];
  char name[64];
};

// What an alias account shares with its person: a mask of the four items.
enum : unsigned { kSharePassword = 1, kSharePhone = 2, kShareAddress = 4, kShareName = 8 };

void fill_account(Random& random, const Person& own, const Person& shared, unsigned shares,
                  long long number, Account& account) {
  const auto from = [&](unsigned item) -> const Person& { return (shares & item) ? shared : own; };
  if (random.percent(20)) {
    std::snprintf(account.userid, sizeof account.userid, "%s%lld", random.pick(kHandles), number);
  } else {
    std::snprintf(account.userid, sizeof account.userid, "%s %lld", own.name, number);
  }
  std::snprintf(account.password, sizeof account.password, "%s", from(kSharePassword).password);
  std::snprintf(account.name, sizeof account.name, "%s", from(kShareName).name);
  const Person& home = from(kShareAddress);
  std::snprintf(account.address1, sizeof account.address1, "%s", home.address);
  std::snprintf(account.address2, sizeof account.address2, "%s",
                random.percent(10) ? "Apt 4B" : "");
  std::snprintf(account.city, sizeof account.city, "%s", home.place->city);
  std::snprintf(account.state, sizeof account.state, "%s", home.place->state);
  std::snprintf(account.zip, sizeof account.zip, "%s", home.place->zip);
  write_phone(random, from(kSharePhone).phone_digits, account.phone, sizeof account.phone);
}

// Users on a shared line: a user who shares takes one of users * P / 600
// lines, so a line has about six users. A line is a number of the board's
// own area, 216, with the seven digits of a person past the file's own (no
// account has them otherwise). The draws come from a stream of their own, so
// the rest of the record is what it is without the option.
void share_a_line(const Options& options, long long number, Account& account) {
  Random random(options.seed ^ (0x5A5A5A5Aull + static_cast<std::uint64_t>(number) * 0x9E3779B1ull));
  if (!random.percent(options.phone_share_percent)) return;
  const long long wanted_lines = options.users * options.phone_share_percent / 600;
  const auto lines = static_cast<std::uint64_t>(wanted_lines > 0 ? wanted_lines : 1);
  const long long line = static_cast<long long>(random.below(lines));
  // Past the end-of-users record and the three records behind it.
  const Person line_owner = make_person(options.seed, options.users + 4 + line);
  char digits[11];
  std::snprintf(digits, sizeof digits, "216%.7s", line_owner.phone_digits + 3);
  write_phone(random, digits, account.phone, sizeof account.phone);
}

// Empty and blank items, as boards collect them.
void blank_some_items(Random& random, Account& account) {
  if (!random.percent(3)) return;
  char* items[] = {account.password, account.phone, account.address1, account.name};
  char* item = items[random.below(4)];
  // Every item holds at least the four bytes of the blank text.
  const char* blank = random.percent(50) ? "" : "   ";
  std::memcpy(item, blank, std::strlen(blank) + 1);
}

void put_text(unsigned char* record, int& at, const char* text) {
  const std::size_t length = std::strlen(text);
  const std::size_t room = static_cast<std::size_t>(kRecordSize - 1 - at);
  const std::size_t copied = length < room ? length : room;
  std::memcpy(record + at, text, copied);
  at += static_cast<int>(copied);
  record[at++] = 0;
}

void encode_account(Random& random, const Account& account, unsigned char flag,
                    unsigned char* record) {
  using namespace user_file;
  std::memset(record, 0, kRecordSize);
  std::memcpy(record + kUserIdAt, account.userid, strnlen(account.userid, kUserIdLength - 1));
  std::memcpy(record + kPasswordAt, account.password, strnlen(account.password, kPasswordLength));
  constexpr unsigned char kLevels[] = {5, 10, 20, 50, 100, 255};
  record[kSecLevelAt] = random.pick(kLevels);
  const auto logons = static_cast<std::uint16_t>(random.below(12000));
  record[kTimesOnAt] = static_cast<unsigned char>(logons & 0xFF);
  record[kTimesOnAt + 1] = static_cast<unsigned char>(logons >> 8);
  record[kFlagAt] = flag;
  record[kLastOnAt] = static_cast<unsigned char>(1 + random.below(12));       // month
  record[kLastOnAt + 1] = static_cast<unsigned char>(1 + random.below(28));   // day
  record[kLastOnAt + 2] = static_cast<unsigned char>(85 + random.below(15));  // year
  int at = static_cast<int>(kTextsAt);
  for (const char* text : {account.address1, account.address2, account.city, account.state,
                           account.zip, account.phone, account.name}) {
    put_text(record, at, text);
  }
}

void make_user(const Options& options, long long number, unsigned char* record) {
  Random random(options.seed ^ (0xA5A5A5A5ull + static_cast<std::uint64_t>(number) * 0x100000001B3ull));
  const Person own = make_person(options.seed, number);
  Person shared = own;
  unsigned shares = 0;
  if (number > 0 && random.percent(options.dup_percent)) {
    // An alias of a recent account's person (boards see them close together
    // and far apart alike).
    const long long span = number < 5000 ? number : 5000;
    shared = make_person(options.seed, number - 1 - static_cast<long long>(random.below(span)));
    shares = static_cast<unsigned>(1 + random.below(15));
  }
  Account account{};
  fill_account(random, own, shared, shares, number, account);
  if (options.phone_share_percent > 0) share_a_line(options, number, account);
  blank_some_items(random, account);
  const unsigned char flag = random.percent(options.deleted_percent) ? user_file::kDeletedUser : 0;
  encode_account(random, account, flag, record);
}

bool parse_number(const char* text, long long low, long long& value) {
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low) return false;
  value = parsed;
  return true;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    long long value = 0;
    if (arg == "--end-flag") {
      options.end_flag = true;
    } else if (arg == "-o" && has_value) {
      options.output = argv[++i];
    } else if (arg == "--users" && has_value && parse_number(argv[++i], 0, value)) {
      options.users = value;
    } else if (arg == "--seed" && has_value && parse_number(argv[++i], 0, value)) {
      options.seed = static_cast<std::uint64_t>(value);
    } else if (arg == "--dup-percent" && has_value && parse_number(argv[++i], 0, value) && value <= 100) {
      options.dup_percent = static_cast<int>(value);
    } else if (arg == "--deleted-percent" && has_value && parse_number(argv[++i], 0, value) &&
               value <= 100) {
      options.deleted_percent = static_cast<int>(value);
    } else if (arg == "--phone-share-percent" && has_value && parse_number(argv[++i], 0, value) &&
               value <= 100) {
      options.phone_share_percent = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "mkuserlog: bad argument %s\n", argv[i]);
      return false;
    }
  }
  if (options.output == nullptr) std::fprintf(stderr, "mkuserlog: no output file (-o FILE)\n");
  return options.output != nullptr;
}

// The end-of-users record and three ordinary records behind it.
void append_end_flag(const Options& options, std::vector<unsigned char>& buffer) {
  for (long long k = 0; k < 4; ++k) {
    buffer.resize(buffer.size() + kRecordSize);
    unsigned char* record = buffer.data() + buffer.size() - kRecordSize;
    make_user(options, options.users + k, record);
    record[user_file::kFlagAt] = k == 0 ? user_file::kEndOfUsers : 0;
  }
}

bool write_file(const Options& options) {
  std::FILE* out = std::fopen(options.output, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "mkuserlog: cannot create %s: %s\n", options.output, std::strerror(errno));
    return false;
  }
  constexpr long long kBatch = 2048;
  std::vector<unsigned char> buffer;
  buffer.reserve((kBatch + 4) * kRecordSize);
  bool ok = true;
  for (long long first = 0; ok && first < options.users; first += kBatch) {
    const long long count = options.users - first < kBatch ? options.users - first : kBatch;
    buffer.resize(static_cast<std::size_t>(count) * kRecordSize);
    for (long long k = 0; k < count; ++k) make_user(options, first + k, buffer.data() + k * kRecordSize);
    if (options.end_flag && first + count == options.users) append_end_flag(options, buffer);
    ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
  }
  if (options.end_flag && options.users == 0) {
    append_end_flag(options, buffer);
    ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
  }
  if (std::fclose(out) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "mkuserlog: cannot write %s: %s\n", options.output, std::strerror(errno));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: mkuserlog --users N [--seed S] [--dup-percent P] [--deleted-percent P] "
                 "[--phone-share-percent P] [--end-flag] -o FILE\n");
    return 2;
  }
  return write_file(options) ? 0 : 1;
}
