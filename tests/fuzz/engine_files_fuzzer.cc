// Any bytes as a data file and its index: the engine opens them or refuses
// them with its message, and over what it opened every walk, seek and read
// ends, stays on records that exist, and an appended record is found again.
// Many appends through memory limits made tiny take an empty index through
// its bottom-up build from runs put aside, and the walk after it through
// the copy of the records in key order.
#include <cstring>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "tests/fuzz/fuzz_support.h"
#include "xbase/limits.h"

namespace {

constexpr const char* kTarget = "engine files";
constexpr const char* kName = "FUZZ";
constexpr std::size_t kDescriptorSize = 32;

// Field names as the data file's descriptors give them; the engine decides
// which of them are real.
std::vector<std::string> descriptor_names(fuzz_support::Bytes dbf) {
  std::vector<std::string> names;
  for (std::size_t at = kDescriptorSize; at + kDescriptorSize <= dbf.size() && dbf[at] != 0x0D;
       at += kDescriptorSize) {
    const char* name = reinterpret_cast<const char*>(&dbf[at]);
    names.emplace_back(name, strnlen(name, 11));
  }
  return names;
}

std::vector<std::int32_t> field_refs(const std::vector<std::string>& names) {
  std::vector<std::int32_t> refs;
  for (const std::string& name : names) {
    const std::int32_t ref = f4ref(name.c_str());
    if (ref >= 0) refs.push_back(ref);
  }
  return refs;
}

void expect_on_record(long record_count) {
  const long number = d4recno();
  fuzz_support::expect(number >= 1 && number <= record_count, kTarget,
                       "a walk stands only on records of the file");
  const int deleted = d4deleted();
  fuzz_support::expect(deleted == 0 || deleted == 1, kTarget, "a record is deleted or not");
}

void read_fields(const std::vector<std::int32_t>& refs) {
  for (const std::int32_t ref : refs) fuzz_support::expect(f4str(ref) != nullptr, kTarget, "a field reads");
}

// Walks from one end to the other; every step lands on a record until the
// end. A damaged file may end the walk early with a failure, never loop:
// there are never more steps than entries the files can hold.
void walk(bool forwards, long record_count, long most_steps, const std::vector<std::int32_t>& refs) {
  int result = forwards ? d4top() : d4bottom();
  const long step = forwards ? 1 : -1;
  const int end = forwards ? 3 : 1;
  for (long steps = 0; result == 0; ++steps) {
    expect_on_record(record_count);
    read_fields(refs);
    fuzz_support::expect(steps <= most_steps, kTarget, "a walk ends");
    result = d4skip(step);
  }
  fuzz_support::expect(result == end || result == 3 || result < 0, kTarget,
                       "a walk ends at its end or with a failure");
}

void seek_first_key(long record_count, const std::vector<std::int32_t>& refs) {
  if (refs.empty() || d4top() != 0) return;
  const char* text = f4str(refs.front());
  if (text == nullptr) return;
  const std::string key(text);
  const int result = d4seek(key.c_str());
  fuzz_support::expect(result >= -1 && result <= 3, kTarget, "a seek gives 0 to 3 or a failure");
  if (result >= 0 && result <= 2) expect_on_record(record_count);
}

// Appends a copy of the first record and reads it back by its number.
void append_copy(const std::vector<std::int32_t>& refs) {
  if (d4top() != 0) return;
  if (d4write(0) != 0) return;
  const long count = d4reccount();
  fuzz_support::expect(d4go(count) == 0 && d4recno() == count, kTarget,
                       "an appended record is there");
  read_fields(refs);
}

// Appends `count` copies of the first record in index order under limits
// that put a run aside every few entries; true when all were stored.
bool append_many(int count) {
  if (d4top() != 0) return false;
  const xbase::Limits saved = xbase::limits();
  xbase::limits().run_bytes = 4096;
  xbase::limits().merge_bytes = 2048;
  xbase::limits().stream_bytes = 1024;
  bool stored = true;
  for (int i = 0; i < count && stored; ++i) stored = d4write(0) == 0;
  xbase::limits() = saved;
  return stored;
}

}  // namespace

// The input: a flags byte (bit 0: append a record; bit 1: append many and
// walk them), the data file's length
// (16 bits, low byte first), the data file, then the index file.
int fuzz_engine_files(const std::uint8_t* data, std::size_t size) {
  const fuzz_support::InWorkFolder in_work_folder;
  fuzz_support::Bytes input(data, size);
  const std::uint32_t flags = fuzz_support::take_le(input, 1);
  const std::size_t dbf_length = fuzz_support::take_le(input, 2);
  const std::size_t dbf_size = std::min(dbf_length, input.size());
  const fuzz_support::Bytes dbf = input.first(dbf_size);
  fuzz_support::write_file(std::string(kName) + ".DBF", dbf);
  fuzz_support::write_file(std::string(kName) + ".NDX", input.subspan(dbf_size));
  if (d4use(kName) >= 0) {
    const long record_count = d4reccount();
    fuzz_support::expect(record_count >= 0, kTarget, "a record count");
    const std::vector<std::int32_t> refs = field_refs(descriptor_names(dbf));
    walk(true, record_count, record_count, refs);
    for (const long number : {-1L, 0L, 1L, record_count, record_count + 1}) {
      const int result = d4go(number);
      fuzz_support::expect(result >= -1 && result <= 1, kTarget, "d4go gives 0, 1 or a failure");
    }
    const bool indexed = i4open(kName) >= 0;
    if (indexed) {
      // A block of 512 bytes holds at most 42 entries of the shortest key.
      const long most_entries = static_cast<long>((input.size() - dbf_size) / 512 + 1) * 42;
      walk(true, record_count, most_entries, refs);
      walk(false, record_count, most_entries, refs);
      seek_first_key(record_count, refs);
    }
    if ((flags & 1) != 0) append_copy(refs);
    constexpr int kMany = 300;
    if (indexed && (flags & 2) != 0 && append_many(kMany)) {
      const long records = d4reccount();
      const long most_entries = static_cast<long>((input.size() - dbf_size) / 512 + 1) * 42 + kMany + 1;
      walk(true, records, most_entries, refs);
      walk(false, records, most_entries, refs);
    }
  }
  d4close_all();
  return 0;
}

TWOFOLD_FUZZ_TARGET(fuzz_engine_files)
