// The load phase's block reader against userdata, record by record, on files
// that test where a record's bytes come from: texts that run into the next
// record and past the end of a block, the end of the file inside a record,
// the end flag, files without zero bytes, and numbers outside the file. The
// same for the load's reading of the item's field alone, and for the load
// phase's worker thread, which must hand over, record by record, what
// userdata and the key of its field give.
#include "app/user_blocks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/item_key.h"
#include "app/load_reader.h"
#include "app/userdata.h"
#include "tests/app/user_record.h"
#include "tests/support/temp_dir.h"

namespace {

using app_testing::TestUser;
using app_testing::user_record;

constexpr std::int32_t kBlockRecords = UserBlocks::kBlockSize / 512;

struct Read {
  int result = 0;
  USERS users{};
  std::string printed;
};

template <typename ReadFunction>
Read read_with(std::int32_t rec_num, ReadFunction&& read_function) {
  Read read;
  std::memset(&read.users, 'Z', sizeof read.users);
  read.users.rec_num = rec_num;
  testing::internal::CaptureStdout();
  read.result = read_function(&read.users);
  std::fflush(stdout);
  read.printed = testing::internal::GetCapturedStdout();
  return read;
}

// A text field as the report would print it (at most the field's size when
// the reader left it unended).
template <std::size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The fields that the reader fills, alike.
void expect_same_user(const USERS& a, const USERS& b) {
  EXPECT_EQ(text_of(a.u_userid), text_of(b.u_userid));
  EXPECT_EQ(text_of(a.u_password), text_of(b.u_password));
  EXPECT_EQ(a.sec_level, b.sec_level);
  EXPECT_EQ(a.times_on, b.times_on);
  EXPECT_EQ(a.deletedflg, b.deletedflg);
  EXPECT_EQ(text_of(a.last_on), text_of(b.last_on));
  EXPECT_EQ(text_of(a.u_address1), text_of(b.u_address1));
  EXPECT_EQ(text_of(a.u_address2), text_of(b.u_address2));
  EXPECT_EQ(text_of(a.u_city), text_of(b.u_city));
  EXPECT_EQ(text_of(a.u_state), text_of(b.u_state));
  EXPECT_EQ(text_of(a.u_zip), text_of(b.u_zip));
  EXPECT_EQ(text_of(a.u_phone), text_of(b.u_phone));
  EXPECT_EQ(text_of(a.u_name), text_of(b.u_name));
  EXPECT_EQ(a.rec_num, b.rec_num);
}

// Reads `rec_nums` in their order through one block reader and each through
// userdata as well, and expects the same result, message and fields.
void expect_same_reads(std::FILE* file, const std::vector<std::int32_t>& rec_nums,
                       const char* area_code, std::size_t block_size = UserBlocks::kBlockSize) {
  UserBlocks blocks(file, area_code, block_size);
  for (const std::int32_t rec_num : rec_nums) {
    SCOPED_TRACE("record " + std::to_string(rec_num));
    const Read by_block = read_with(rec_num, [&](USERS* users) { return blocks.read(users); });
    const Read alone = read_with(rec_num, [&](USERS* users) { return userdata(users, file, area_code); });
    ASSERT_EQ(by_block.result, alone.result);
    ASSERT_EQ(by_block.printed, alone.printed);
    expect_same_user(by_block.users, alone.users);
    if (testing::Test::HasFailure()) return;
  }
}

// The message userdata prints when its seek fails, from what a quiet read
// carried.
std::string failed_seek_message(const UserRead& read) {
  return read.failed_seek ? "Error on fseek = " + std::to_string(*read.failed_seek) + "\n" : "";
}

// The load's reading of one field: for each item's field, the same result,
// message, deleted flag, field and (every 100th record) user id as userdata.
void expect_same_load_reads(std::FILE* file, const std::vector<std::int32_t>& rec_nums,
                            const char* area_code) {
  for (const Item& item : kItems) {
    UserBlocks blocks(file, area_code);
    for (const std::int32_t rec_num : rec_nums) {
      SCOPED_TRACE(std::string("item ") + item.letter + ", record " + std::to_string(rec_num));
      const bool with_userid = rec_num % 100 == 0;
      UserRead quiet;
      const Read by_load = read_with(rec_num, [&](USERS* users) {
        quiet = blocks.read_for_load(users, item.read_field, with_userid);
        return quiet.result;
      });
      const Read alone = read_with(rec_num, [&](USERS* users) { return userdata(users, file, area_code); });
      ASSERT_EQ(by_load.result, alone.result);
      ASSERT_EQ(by_load.printed, "");
      ASSERT_EQ(failed_seek_message(quiet), alone.printed);
      if (alone.result != 0) continue;
      ASSERT_EQ(by_load.users.deletedflg, alone.users.deletedflg);
      if (alone.users.deletedflg == 'y') continue;
      const std::span<const char> field = item.field(by_load.users);
      EXPECT_EQ(std::string(field.data(), strnlen(field.data(), field.size())),
                std::string(item.field(alone.users).data()));
      if (with_userid) {
        EXPECT_EQ(text_of(by_load.users.u_userid), text_of(alone.users.u_userid));
      }
    }
  }
}

// What the load takes of record `rec_num` by userdata: whether it ends the
// load, with userdata's message, or a deleted user, or a live one with the
// key of its item and its user id.
struct ExpectedUser {
  LoadedUser::Kind kind;
  std::string message;
  std::string key;
  std::string userid;
};

ExpectedUser expected_load(std::FILE* file, std::int32_t rec_num, const LoadItem& what) {
  Read alone;
  alone.users.rec_num = rec_num;
  alone.result = userdata(&alone.users, file, what.area_code);
  if (alone.result < 0) {
    // Read again for its message: only the last record ends the load.
    const Read last = read_with(rec_num, [&](USERS* users) { return userdata(users, file, what.area_code); });
    return {LoadedUser::Kind::kNoMore, last.printed, "", ""};
  }
  if (alone.users.deletedflg == 'y') return {LoadedUser::Kind::kDeleted, "", "", ""};
  char key[sizeof KEYL::thekey];
  const bool made = make_item_key(*what.item, alone.users, what.area_code, what.fold, what.keyer,
                                  std::span(key).first(what.item->width + 1));
  EXPECT_TRUE(made);
  return {LoadedUser::Kind::kLive, "", key, rec_num % 100 == 0 ? text_of(alone.users.u_userid) : ""};
}

// The load's worker from `start_rec` on, record by record as userdata reads
// them, up to the record that ends the load. A keyer serves one thread: the
// expected keys come from `reference_keyer`, which has the worker's secret.
void expect_load_as_userdata(std::FILE* file, std::int32_t start_rec, const LoadItem& what,
                             const PasswordKeyer* reference_keyer) {
  LoadReader reader(file, what, start_rec);
  LoadItem reference = what;
  reference.keyer = reference_keyer;
  for (std::int32_t rec_num = start_rec;; ++rec_num) {
    SCOPED_TRACE(std::string("item ") + what.item->letter + (what.fold ? " folded" : "") + ", record " +
                 std::to_string(rec_num));
    const LoadedUser& got = reader.next();
    const ExpectedUser expected = expected_load(file, rec_num, reference);
    ASSERT_EQ(got.kind, expected.kind);
    if (got.kind == LoadedUser::Kind::kNoMore) {
      UserRead carried;
      carried.failed_seek = got.failed_seek();
      EXPECT_EQ(failed_seek_message(carried), expected.message);
      return;
    }
    if (got.kind != LoadedUser::Kind::kLive) continue;
    ASSERT_EQ(std::string(got.key), expected.key);
    ASSERT_EQ(std::string_view(got.key, got.key_length), expected.key);
    if (rec_num % 100 == 0) {
      ASSERT_EQ(std::string(got.userid), expected.userid);
    }
  }
}

// Every item, plain and folded; passwords under a fixed secret.
void expect_loads_as_userdata(std::FILE* file, std::int32_t start_rec, const char* area_code) {
  static const unsigned char kSecret[PasswordKeyer::kSecretLength] = {7, 1, 2};
  const PasswordKeyer keyer(kSecret);
  const PasswordKeyer reference_keyer(kSecret);
  for (const Item& item : kItems) {
    for (const bool fold : {false, true}) {
      expect_load_as_userdata(file, start_rec, {&item, area_code, fold, item.hashed ? &keyer : nullptr},
                              &reference_keyer);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

std::vector<std::int32_t> ascending(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> numbers;
  for (std::int32_t n = from; n <= to; ++n) numbers.push_back(n);
  return numbers;
}

// Record `number`'s seven texts start at 256 and have no zero byte before
// its end: they run on into the record after it.
std::string spilling_record(const std::string& fill) {
  std::string record = user_record({});
  record.replace(256, 256, std::string(256, fill[0]));
  return record;
}

struct FileCase {
  const char* what;
  std::string bytes;
};

TEST(UserBlocks, ReadsWhatUserdataReads) {
  const std::string plain = user_record({});
  std::string deleted_and_end;
  for (const unsigned char flag : {0x40, 0x00, 0x80, 0x00}) {
    deleted_and_end += user_record([&] { TestUser u; u.flag = flag; u.phone = "555-1234"; return u; }());
  }
  std::string no_ends(3 * 512 + 100, 'a');
  for (std::size_t flag = 72; flag < no_ends.size(); flag += 512) no_ends[flag] = ' ';
  // Live users whose texts run on through a stretch without a zero byte
  // longer than one read past the held bytes, then the short texts after it.
  std::string long_texts(200 * 512, 'a');
  for (std::size_t flag = 72; flag < long_texts.size(); flag += 512) long_texts[flag] = ' ';
  long_texts.replace(196 * 512 + 100, 12, std::string("x\0y\0z\0\0\0\0\0\0", 12));
  std::mt19937 random(7);
  std::string noise(20 * 512 + 300, '\0');
  for (char& c : noise) c = static_cast<char>(random() % 4 == 0 ? 0 : random());
  const FileCase cases[] = {
      {"texts run into the next record", spilling_record("a") + plain + spilling_record("b")},
      {"texts run to the end of the file", plain + spilling_record("c")},
      {"deleted, live, end flag, more behind it", deleted_and_end},
      {"cut before the flag byte", plain + plain.substr(0, 72)},
      {"cut after the flag byte", plain + plain.substr(0, 75)},
      {"cut inside the texts", plain + plain.substr(0, 270)},
      {"no zero bytes", no_ends},
      {"long texts, then short ones", long_texts},
      {"random bytes", noise},
      {"empty", ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    dir.write_file("userlog.bbs", c.bytes);
    std::FILE* file = std::fopen("userlog.bbs", "rb");
    const auto records = static_cast<std::int32_t>(c.bytes.size() / 512);
    expect_same_reads(file, ascending(-1, records + 2), "216");
    expect_same_reads(file, {records + 1, 2, 0, records, -5, 1, 1}, "");
    // One record at a time, as the report's re-reads go, in any order.
    expect_same_reads(file, {3, 1, records - 1, 0, 2, 7, 197, 21, 5, 1, records}, "216", 512);
    expect_same_load_reads(file, ascending(-1, records + 2), "216");
    for (const std::int32_t start_rec : {0, 1, records, -3}) expect_loads_as_userdata(file, start_rec, "216");
    std::fclose(file);
  }
}

// Records at the end of a block whose texts run past it, and a file that
// ends inside the second block.
TEST(UserBlocks, ReadsAcrossTheEndOfABlock) {
  testing_support::TempDir dir;
  std::string bytes;
  for (std::int32_t n = 0; n < kBlockRecords + 3; ++n) {
    bytes += n == kBlockRecords - 1 ? spilling_record("x")
                                    : user_record([&] { TestUser u; u.userid = "U" + std::to_string(n); return u; }());
  }
  bytes.resize(bytes.size() - 100);
  dir.write_file("userlog.bbs", bytes);
  std::FILE* file = std::fopen("userlog.bbs", "rb");
  expect_same_reads(file, ascending(kBlockRecords - 3, kBlockRecords + 4), "");
  expect_same_reads(file, {kBlockRecords - 1, 0, kBlockRecords + 2, kBlockRecords - 1}, "");
  expect_same_load_reads(file, ascending(kBlockRecords - 3, kBlockRecords + 4), "");
  // Through many of the worker's batches and across the block's end.
  expect_loads_as_userdata(file, 0, "");
  std::fclose(file);
}

TEST(UserBlocks, AFileThatCannotSeekFailsAsUserdataDoes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* pipe_end = fdopen(fds[0], "rb");
  expect_same_reads(pipe_end, {0, 1}, "");
  UserBlocks blocks(pipe_end, "");
  const Read read = read_with(0, [&](USERS* users) { return blocks.read(users); });
  EXPECT_EQ(read.result, -1);
  EXPECT_EQ(read.printed, "Error on fseek = -1\n");
  expect_same_load_reads(pipe_end, {0, 1}, "");
  expect_loads_as_userdata(pipe_end, 0, "");
  std::fclose(pipe_end);
  close(fds[1]);
}

}  // namespace
