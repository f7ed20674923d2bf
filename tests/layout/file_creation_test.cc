// File creation: the data file's fields for every type, the indexes keyed
// on their fields, the safety flag, and what creation leaves open.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "db/layout/schema.h"
#include "tests/layout/schema_text.h"
#include "tests/support/recording_console.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"
#include "util/little_endian.h"

namespace {

using schema_text::field;
using schema_text::flag;
using schema_text::lines;

// Runs the loader and dbcrtall in a temporary folder and checks the bytes of the data and index
// files they leave. FileCreation holds the loaded tables: create fills them from a schema text and
// goes on to create_loaded, which a test can call again for a second run on the same layout. After
// a creation that succeeds, the tests close the engine's files before reading them back through
// the small header parsers. The engine keeps its open files outside the fixture, so they must be
// closed between tests.
const auto* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The field descriptors of a data file, each as "NAME type width.decimals".
std::vector<std::string> dbf_fields(const std::string& file) {
  std::vector<std::string> fields;
  // Descriptors are 32 bytes each, start behind the 32-byte header and end at a 0x0D byte. The
  // size test comes first, so a truncated file ends the loop instead of being read past its end.
  for (std::size_t at = 32; at + 32 <= file.size() && file[at] != '\x0d'; at += 32) {
    // The name has 11 bytes padded with nulls; going through c_str cuts it at the first one.
    const std::string name = file.substr(at, 11).c_str();
    fields.push_back(name + " " + file[at + 11] + " " + std::to_string(bytes_of(file)[at + 16]) +
                     "." + std::to_string(bytes_of(file)[at + 17]));
  }
  return fields;
}

long dbf_record_count(const std::string& file) {
  // The count is stored low byte first at offset 4. A file shorter than its header gives -1, which
  // cannot be mistaken for an empty table.
  return file.size() < 32 ? -1 : static_cast<long>(decode_le32(bytes_of(file) + 4));
}

struct NdxHeader {
  int key_length;
  std::string expression;
  long root_keys;  // keys in the root block
};

NdxHeader ndx_header(const std::string& file) {
  // The -1 values make a missing or short header fail the comparisons, where 0 could pass as an
  // empty index.
  if (file.size() < 512) return {-1, "", -1};
  const auto* p = bytes_of(file);
  // The header's first four bytes hold the root's block number, so block 1 starts at byte 512.
  // Multiplying as size_t keeps a large number from wrapping at 32 bits.
  const std::size_t root = decode_le32(p) * std::size_t{512};
  const long root_keys = root + 4 <= file.size() ? static_cast<long>(decode_le32(p + root)) : -1;
  // The key length is at offset 12. The expression starts at 24 and can run to the end of the
  // header block, 24 + 488 = 512, and is cut at its first null.
  return {decode_le16(p + 12), file.substr(24, 488).c_str(), root_keys};
}

std::string read_whole(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are; a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class FileCreation : public testing::Test {
 protected:
  // Runs after a failed ASSERT too, and before the members are destroyed, so the files are closed
  // while the temporary folder still exists.
  void TearDown() override { d4close_all(); }

  // Loads `schema` (quietly) and returns what dbcrtall prints.
  std::string create(const std::string& schema, int safety_flag) {
    // The loader is given the bare name, so the temporary folder has to be the current folder.
    dir_.write_file("schema.d", schema);
    // The loader's output is captured apart from dbcrtall's, so the returned text holds creation
    // messages only.
    testing::internal::CaptureStdout();
    const int loaded = dblaylod("schema.d", d_, &di_, bitflds_, 'n');
    std::fflush(stdout);
    const std::string messages = testing::internal::GetCapturedStdout();
    // An ASSERT cannot be used in a function that returns a value, so creation still runs after a
    // failed load; the loader's messages explain the failure.
    EXPECT_EQ(loaded, 0) << messages;
    return create_loaded(safety_flag);
  }
  std::string create_loaded(int safety_flag) {
    testing::internal::CaptureStdout();
    dbcrtall(d_.data(), di_.num_files, safety_flag);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing_support::TempDir dir_;
  std::array<db_layout, 2> d_{};
  MYDBINFO di_{};
  std::array<BITFLDS, 30> bitflds_{};
};

TEST_F(FileCreation, DeclaresEachFieldTypeAndKeysEachIndexOnItsField) {
  const std::string schema =
      "BEGIN SCHEMA\n 1. MIXED\n" +
      lines({field('*', "thekey", "char        ", " 12", '0'),
             field(' ', "amount", "numeric f   ", "  8", '2'),
             field(' ', "packed", "packed dc i ", "  4", '0'),
             field(' ', "born", "date db4    ", "  8", '0'),
             field('!', "count", "numeric i   ", " 10", '0'),
             field(' ', "flags", "bit flags   ", "  1", '0'), flag("f0"), flag("f1"), flag("f2"),
             flag("f3"), flag("f4"), flag("f5"), flag("f6"), flag("f7"),
             field(' ', "price", "packed dc f ", "  5", '2'),
             field(' ', "note", "packed char ", "  7", '0'),
             field(' ', "ymd", "date ymd    ", "  6", '0'),
             field(' ', "ymd_pk", "date ymd pk ", "  3", '0'),
             field(' ', "db4_pk", "date db4 pk ", "  4", '0')});
  // Two fields are marked, one with '*' and one with '!', so there are two indexes, numbered in
  // field order and not by field position: count is the fifth field but gets MIXED2.
  EXPECT_EQ(create(schema, 0), "Creating file MIXED\nCreating index MIXED1\nCreating index MIXED2\n");
  d4close_all();
  const std::string data = dir_.read_file("MIXED.DBF");
  // Every one of the eleven types; the engine keeps decimals for N alone.
  EXPECT_EQ(dbf_fields(data),
            (std::vector<std::string>{"THEKEY C 12.0", "AMOUNT N 9.2", "PACKED C 4.0", "BORN D 8.0",
                                      "COUNT N 10.0", "FLAGS C 1.0", "PRICE C 5.0", "NOTE C 7.0",
                                      "YMD C 6.0", "YMD_PK C 3.0", "DB4_PK C 4.0"}));
  EXPECT_EQ(dbf_record_count(data), 0);
  const NdxHeader text_key = ndx_header(dir_.read_file("MIXED1.NDX"));
  EXPECT_EQ(text_key.key_length, 12);
  EXPECT_EQ(upper(text_key.expression), "THEKEY");
  const NdxHeader number_key = ndx_header(dir_.read_file("MIXED2.NDX"));  // marked '!'
  // A numeric key is stored as an 8-byte number whatever the field's width, here 10, while the
  // text key above is as long as its field.
  EXPECT_EQ(number_key.key_length, 8);
  EXPECT_EQ(upper(number_key.expression), "COUNT");
}

TEST_F(FileCreation, ShippedSchemasMakeFilesThatDbfreadOpens) {
  TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
  struct Row {
    const char* schema;
    const char* db_name;
    int key_length;
  };
  for (const Row& row : {Row{"schema/keys.d", "KEYS", 12}, Row{"schema/keyl.d", "KEYL", 40}}) {
    SCOPED_TRACE(row.schema);
    const std::string name = row.db_name;
    const std::string schema = read_whole(testing_support::source_path(row.schema));
    EXPECT_EQ(create(schema, 0), "Creating file " + name + "\nCreating index " + name + "1\n");
    // Closed first because another process opens the file below.
    d4close_all();
    EXPECT_EQ(ndx_header(dir_.read_file(name + "1.NDX")).key_length, row.key_length);
    const std::string command =
        "/usr/bin/python3 -c 'import dbfread, sys; t = dbfread.DBF(sys.argv[1]); "
        "print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields], len(list(t)))' " +
        name + ".DBF";
    // The command names the file without a folder, so it too relies on the temporary folder being
    // the current one.
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char seen[256] = "";
    // No output leaves an empty string, so the comparison below fails cleanly instead of reading
    // an unfilled buffer.
    if (std::fgets(seen, sizeof seen, pipe) == nullptr) seen[0] = '\0';
    EXPECT_EQ(pclose(pipe), 0);
    // The number after the list is the count of records that dbfread iterated, zero for a new
    // file.
    EXPECT_EQ(std::string(seen), "[('THEKEY', 'C', " + std::to_string(row.key_length) +
                                     ", 0), ('USERNUM', 'N', 10, 0)] 0\n");
  }
}

// Appends one record with `key` to KEYS through its index.
void append_key(const char* key) {
  // The index is opened after its data file and before the write, so that d4write adds the key as
  // well as the record. A failed ASSERT leaves only this helper; the caller's own count checks
  // then stop the test.
  ASSERT_GE(d4use("KEYS"), 0);
  ASSERT_GE(i4open("KEYS1"), 0);
  ASSERT_EQ(f4replace(f4ref("thekey"), key), 0);
  ASSERT_EQ(d4write(0), 0);
  d4close_all();
}

TEST_F(FileCreation, SafetyFlagZeroReplacesAnEarlierRunAndOtherwiseRefuses) {
  TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
  // Stands in for the console while the engine reports the refusal and waits for a key.
  testing_support::ScopedRecordingConsole console;
  const std::string schema = read_whole(testing_support::source_path("schema/keys.d"));
  create(schema, 0);
  d4close_all();
  append_key("dup");
  // One record and one key must be there first, or the zeros at the end would not prove that the
  // files were replaced.
  ASSERT_EQ(dbf_record_count(dir_.read_file("KEYS.DBF")), 1);
  ASSERT_EQ(ndx_header(dir_.read_file("KEYS1.NDX")).root_keys, 1);

  // A data file that may not be replaced: the engine reports it, no index is tried.
  const std::string refused = create_loaded(1);
  // rfind with position 0 tests only the start of the text, so the engine's own message may
  // follow.
  EXPECT_EQ(refused.rfind("Creating file KEYS\n", 0), 0u) << refused;
  EXPECT_EQ(refused.find("Creating index"), std::string::npos) << refused;
  EXPECT_GE(console->keys_awaited, 1);
  EXPECT_EQ(dbf_record_count(dir_.read_file("KEYS.DBF")), 1);
  EXPECT_EQ(ndx_header(dir_.read_file("KEYS1.NDX")).root_keys, 1);

  // The tables still hold the schema loaded at the start, so only creation runs again, now with
  // permission to replace.
  EXPECT_EQ(create_loaded(0), "Creating file KEYS\nCreating index KEYS1\n");
  d4close_all();
  EXPECT_EQ(dbf_record_count(dir_.read_file("KEYS.DBF")), 0);
  EXPECT_EQ(ndx_header(dir_.read_file("KEYS1.NDX")).root_keys, 0);
}

TEST_F(FileCreation, LeavesTheDataFileOpenAndCurrentAndItsIndexesClosed) {
  TWOFOLD_SKIP_WITHOUT_SOURCE_TREE();
  create(read_whole(testing_support::source_path("schema/keys.d")), 0);
  // Appended without opening anything: the data file takes the record, the
  // closed index does not.
  ASSERT_EQ(f4replace(f4ref("thekey"), "open"), 0);
  ASSERT_EQ(d4write(0), 0);
  d4close_all();
  EXPECT_EQ(dbf_record_count(dir_.read_file("KEYS.DBF")), 1);
  // One record but no key shows that the index was closed when the record was written.
  EXPECT_EQ(ndx_header(dir_.read_file("KEYS1.NDX")).root_keys, 0);
}

TEST_F(FileCreation, AnIndexThatCannotBeBuiltDoesNotStopTheNext) {
  testing_support::ScopedRecordingConsole console;
  // With safety flag 1 this file blocks the first index only; TWO.DBF and TWO2.NDX do not exist
  // yet and can be created.
  dir_.write_file("TWO1.NDX", "left by someone else");
  const std::string schema = "BEGIN SCHEMA\n 1. TWO\n" +
                             lines({field('*', "first", "char        ", "  5", '0'),
                                    field('*', "second", "char        ", "  6", '0')});
  const std::string output = create(schema, 1);
  EXPECT_EQ(output.rfind("Creating file TWO\nCreating index TWO1\n", 0), 0u) << output;
  EXPECT_NE(output.find("Creating index TWO2\n"), std::string::npos) << output;
  // Exactly one wait for a key: the first index failed, and neither the data file nor the second
  // index did.
  EXPECT_EQ(console->keys_awaited, 1);
  d4close_all();
  EXPECT_EQ(dir_.read_file("TWO1.NDX"), "left by someone else");
  EXPECT_EQ(ndx_header(dir_.read_file("TWO2.NDX")).key_length, 6);
}

TEST_F(FileCreation, DatabaseWithoutIndexFieldsGetsOnlyItsDataFile) {
  const std::string schema = "BEGIN SCHEMA\n 1. INDEXED\n" +
                             lines({field('*', "key", "char        ", "  5", '0'), " 2. PLAIN",
                                    field(' ', "text", "char        ", "  5", '0')});
  EXPECT_EQ(create(schema, 0), "Creating file INDEXED\nCreating index INDEXED1\nCreating file PLAIN\n");
  d4close_all();
  // Compares the whole folder, so a stray index for PLAIN would fail here as well as a missing
  // file.
  EXPECT_EQ(files(), (std::set<std::string>{"schema.d", "INDEXED.DBF", "INDEXED1.NDX", "PLAIN.DBF"}));
  EXPECT_EQ(dbf_fields(dir_.read_file("PLAIN.DBF")), std::vector<std::string>{"TEXT C 5.0"});
}

}  // namespace
