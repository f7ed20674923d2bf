// The engine interface: the C-style functions of db/access/engine.h over the
// table of open files. Each function runs its work inside guarded(), which
// turns a Failure into the numbered message and the negative result, and
// running out of memory into the end of the program.
#include "db/access/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "xbase/errors.h"
#include "xbase/limits.h"
#include "xbase/open_files.h"

namespace xbase {
namespace {

// Offers databases, indexes and fields to C-style callers as plain integers and C strings, over
// one table of open files shared by the calls. Moves, reads and stores act on the database that is
// current in that table, and fail when there is none. A record is built in that database's buffer
// with the f4replace functions and reaches the file only through d4write(0). A field is reached by
// a packed reference from f4ref, which is good only while the database it was taken from is
// current. Failures come back as negative results, or as null from f4str.
constexpr int kFieldBits = 12;  // a field reference: database << kFieldBits | field

// A failure's message and result, and the end for lack of memory, once no
// worker thread runs any more: the program may end here, and a worker's own
// failure is kept for the call that takes it.
int reported(const Failure& failure, const char* operation) {
  open_files().wait_for_workers();
  return report(failure, operation);
}

void ended_for_memory(const char* operation) {
  open_files().wait_for_workers();
  out_of_memory(operation);
}

// Runs one operation: a failure becomes its message and a negative result.
// Running out of memory ends the program; only while the program is already
// ending does the operation return, with -1.
template <typename Body>
auto guarded(const char* operation, Body body) -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const Failure& failure) {
    // The result is -2 for kDuplicateKey and -1 for other failures, cast to the body's own type,
    // so functions that answer long get it as a long.
    return static_cast<Result>(reported(failure, operation));
  } catch (const std::bad_alloc&) {
    ended_for_memory(operation);
    return static_cast<Result>(-1);
  }
}

const char* checked_text(const char* text, const char* what) {
  if (text == nullptr) fail(Error::kBadArgument, {}, 0, what);
  return text;
}

// `name` with `extension` added when its last part has none.
std::string file_name(const char* name, const char* extension) {
  // The null check runs before the string is built, since a std::string must not be made from a
  // null pointer.
  const std::string base(checked_text(name, "file name"));
  if (base.empty()) fail(Error::kBadArgument, {}, 0, "empty file name");
  const auto slash = base.find_last_of('/');
  const auto dot = base.find_last_of('.');
  // A dot counts only after the last slash: "data.v1/books" has its dot at 4 and its slash at 7,
  // so it becomes "data.v1/books.DBF", while "books.old" stays as it is.
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return has_extension ? base : base + extension;
}

bool identify(const std::string& path, FileId& id) { return file_system().identify(path, id) == 0; }

[[noreturn]] void refuse_field(OpenFiles& state, std::int32_t field_ref) {
  const std::string& path = state.current().data().path();  // no database current: that failure
  fail(Error::kBadReference, path, 0, "field " + std::to_string(field_ref));
}

// The field a reference names in the current database, which is where the
// reference was taken: a reference of another database is refused.
const Field& field_of(OpenFiles& state, std::int32_t field_ref) {
  // Takes a reference apart again: 8197 gives field 8197 & 4095 = 5 and database 8197 >> 12 = 2.
  // The sign is tested first, so a negative result of a failed f4ref, passed on unchecked, is
  // refused before its database part is looked at.
  const std::span<const Field> fields = state.current_fields();
  const auto field = static_cast<std::size_t>(field_ref & ((1 << kFieldBits) - 1));
  if (field_ref < 0 || (field_ref >> kFieldBits) != state.current_ref() || field >= fields.size()) [[unlikely]] {
    refuse_field(state, field_ref);
  }
  return fields[field];
}

// Only kUnsuitable becomes a failure. The other results, such as kTooWide or kInvalidDate, go back
// to the caller as ordinary answers without a message or a key wait.
int stored_result(int result, const Field& field) {
  if (result == kUnsuitable) fail(Error::kFieldValue, open_files().current().data().path(), 0, field.name);
  return result;
}

std::vector<FieldRequest> field_requests(int num, const FIELD* fields) {
  if (fields == nullptr || num < 1) fail(Error::kFieldDescription, {}, 0, "no fields");
  std::vector<FieldRequest> requests;
  for (int i = 0; i < num; ++i) {
    const FIELD& field = fields[i];
    // strnlen stops at the end of the array, so a name that fills it completely needs no
    // terminating zero.
    requests.push_back({std::string(field.name, strnlen(field.name, sizeof field.name)), field.type,
                     field.width, field.decimals});
  }
  return requests;
}

}  // namespace
}  // namespace xbase

using namespace xbase;

// A nonzero `safety` refuses a file that exists; zero replaces it. The result is the reference
// that the table gives the new database.
int d4create(const char* name, int num, const FIELD* fields, int safety) {
  return guarded("d4create", [&] {
    const std::string path = file_name(name, ".DBF");
    // The field list is read before anything is closed or replaced, so a missing list or name
    // leaves existing files and open databases alone.
    const std::vector<FieldRequest> requests = field_requests(num, fields);
    OpenFiles& state = open_files();
    FileId id;
    if (identify(path, id)) {
      if (safety != 0) fail(Error::kExists, path);
      // A database still open on this file is closed before the file under it is replaced.
      if (const int open = state.find_database(id); open >= 0) state.close_database(open);
    }
    auto data = DataFile::create(path, requests, safety != 0 ? CreateMode::kExclusive : CreateMode::kReplace);
    // Identified again, because a file that did not exist before has an identity only now, and the
    // table finds open files by it.
    if (!identify(path, id)) fail(Error::kOpen, path);
    return state.add_database(std::move(data), id);
  });
}

// Builds an index over the current database from the records already stored and adds it to the
// table. The expression can only be the name of a field; trailing blanks are dropped, so "CITY  "
// finds CITY. Records marked deleted are indexed too, as the loop does not look at the mark.
int i4index(const char* name, const char* expression, int unique, int safety) {
  return guarded("i4index", [&] {
    const std::string path = file_name(name, ".NDX");
    OpenFiles& state = open_files();
    Database& database = state.current();
    std::string key_name(checked_text(expression, "key expression"));
    while (!key_name.empty() && key_name.back() == ' ') key_name.pop_back();
    const Field* field = database.data().find_field(key_name);
    if (field == nullptr) fail(Error::kKeyExpression, path, 0, key_name);
    FileId id;
    if (identify(path, id)) {
      if (safety != 0) fail(Error::kExists, path);
      if (const int open = state.find_index(id); open >= 0) state.close_index(open);
    }
    auto index = NdxIndex::create(path, safety != 0 ? CreateMode::kExclusive : CreateMode::kReplace,
                                  database.data(), *field, unique != 0, limits().index_cache_blocks);
    // A buffer of its own, so that the scan does not disturb the database's record buffer, which
    // may hold unsaved field values.
    std::vector<unsigned char> record(database.data().record_length());
    for (std::uint32_t number = 1; number <= database.data().record_count(); ++number) {
      database.data().read(number, record);
      // A unique index keeps the first record of each key.
      if (index->unique() && index->contains(index->key_of(record))) continue;
      index->prepare_add();
      index->add(record, number);
    }
    // The index joins the table only once it is filled and flushed. A failure during the scan
    // leaves by exception before add_index(), so no half-built index can be selected.
    index->flush();
    if (!identify(path, id)) fail(Error::kOpen, path);
    return state.add_index(std::move(index), id);
  });
}

int i4close(int index_ref) {
  return guarded("i4close", [&] {
    open_files().close_index(index_ref);
    return 0;
  });
}

// Opening a file that is already open does not open it a second time: the reference it has is
// returned.
int d4use(const char* name) {
  return guarded("d4use", [&] {
    const std::string path = file_name(name, ".DBF");
    OpenFiles& state = open_files();
    FileId id;
    // Without an identity there is nothing to look up among the open files, so open() is tried
    // directly and its failure, if any, is the one reported.
    if (!identify(path, id)) return state.add_database(DataFile::open(path), id);
    if (const int open = state.find_database(id); open >= 0) return open;
    return state.add_database(DataFile::open(path), id);
  });
}

// Opens an index for the current database. An index file already open for that database is
// selected again and keeps its reference; one open for another database is refused, since its
// entries belong to that database's records.
int i4open(const char* name) {
  return guarded("i4open", [&] {
    const std::string path = file_name(name, ".NDX");
    OpenFiles& state = open_files();
    Database& database = state.current();
    FileId id;
    if (identify(path, id)) {
      if (const int open = state.find_index(id); open >= 0) {
        if (state.index(open).database != state.current_ref()) {
          fail(Error::kIndexMismatch, path, 0, "open for another database");
        }
        database.select(state.index(open).index.get());
        return open;
      }
    }
    auto index = NdxIndex::open(path, database.data(), limits().index_cache_blocks);
    if (!identify(path, id)) fail(Error::kOpen, path);
    return state.add_index(std::move(index), id);
  });
}

// Looks the field up by name once, so that later calls can reach it by number without a search.
std::int32_t f4ref(const char* name) {
  return guarded("f4ref", [&] {
    OpenFiles& state = open_files();
    Database& database = state.current();
    const char* wanted = checked_text(name, "field name");
    const Field* field = database.data().find_field(wanted);
    if (field == nullptr) fail(Error::kBadReference, database.data().path(), 0, std::string("field ") + wanted);
    const auto position = field - database.data().fields().data();
    // The position counts from 0. Field 5 of database 2 becomes (2 << 12) | 5 = 8197, which
    // field_of() takes apart again.
    return static_cast<int>((state.current_ref() << kFieldBits) | static_cast<int>(position));
  });
}

int d4select(int db_ref) {
  return guarded("d4select", [&] { return open_files().select(db_ref); });
}

// Answers the reference selected before, or -1 if there was none; a negative argument selects no
// index. A caller can therefore keep the result of i4select(-1) and pass it back later to restore
// the selection.
int i4select(int index_ref) {
  return guarded("i4select", [&] {
    OpenFiles& state = open_files();
    Database& database = state.current();
    // Selecting the index that is selected changes nothing: the walk's every step.
    if (state.is_index(index_ref, database.selected())) return index_ref;
    // Read before select() overwrites it.
    const int before = database.selected() != nullptr ? state.index_ref_of(database.selected()) : -1;
    if (index_ref < 0) {
      database.select(nullptr);
      return before;
    }
    OpenIndex& open = state.index(index_ref);
    if (open.database != state.current_ref()) {
      fail(Error::kBadReference, open.index->path(), 0, "an index of another database");
    }
    database.select(open.index.get());
    return before;
  });
}

// Only appends: a record once stored changes no more but for its mark.
int d4write(long record_number) {
  return guarded("d4write", [&] {
    Database& database = open_files().current();
    if (record_number != 0) {
      fail(Error::kRecordNumber, database.data().path(), 0, "only 0 appends; records are not rewritten");
    }
    database.append();
    return 0;
  });
}

int d4go(long record_number) {
  return guarded("d4go", [&] { return open_files().current().go(record_number); });
}

// Seeks a key given as text, brought first into the form the selected index stores.
int d4seek(const char* key) {
  return guarded("d4seek", [&] {
    Database& database = open_files().current();
    const char* text = checked_text(key, "key");
    NdxIndex* index = database.selected();
    if (index == nullptr) fail(Error::kBadArgument, database.data().path(), 0, "no index selected");
    if (index->numeric()) {
      // For a date index "20240229" becomes day number 2460370. Text that is no valid date, or no
      // number in a numeric index, becomes 0 and is sought as 0 rather than refused.
      const double value = index->key_field().kind->type == 'D' ? date_key(text) : number_value(text);
      return database.seek(NdxIndex::number_key(value), 8);
    }
    // The key is blank-filled to the index's length, but only the length of the given text is
    // passed for comparison: with a key length of 10, "SMI" becomes "SMI" and seven blanks,
    // compared over 3 bytes. Longer text is cut to the key length.
    std::vector<unsigned char> wanted(index->key_length(), ' ');
    const std::size_t length = strnlen(text, index->key_length());
    std::memcpy(wanted.data(), text, length);
    return database.seek(wanted, length);
  });
}

// For a date index the number must be a day number as date_key() makes it, not a date written as
// digits such as 20240229.
int d4seek(const double* key) {
  return guarded("d4seek", [&] {
    Database& database = open_files().current();
    if (key == nullptr) fail(Error::kBadArgument, {}, 0, "key");
    NdxIndex* index = database.selected();
    if (index == nullptr || !index->numeric()) {
      fail(Error::kBadArgument, database.data().path(), 0, "a number sought without a numeric index");
    }
    return database.seek(NdxIndex::number_key(*key), 8);
  });
}

int d4top() {
  return guarded("d4top", [&] { return open_files().current().top(); });
}

int d4bottom() {
  return guarded("d4bottom", [&] { return open_files().current().bottom(); });
}

int d4skip(long count) {
  return guarded("d4skip", [&] { return open_files().current().skip(count); });
}

int d4deleted() {
  // The first byte of the record buffer is the deletion mark. Test the result against 1, since a
  // failure answers -1, which is also true as a condition.
  return guarded("d4deleted", [&] { return open_files().current().record()[0] == '*' ? 1 : 0; });
}

int d4delete() {
  return guarded("d4delete", [&] {
    open_files().current().mark_deleted();
    return 0;
  });
}

long d4reccount() {
  return guarded("d4reccount", [&] { return static_cast<long>(open_files().current().data().record_count()); });
}

long d4recno() {
  // 0 means that the database stands on no record.
  return guarded("d4recno", [&] { return static_cast<long>(open_files().current().record_number()); });
}

// Has its own handlers because guarded() casts an integer result, which cannot become a pointer.
// The text keeps the field's blank padding. It lies in a buffer shared by the table, so the next
// f4str overwrites it, and a caller that needs two values must copy the first.
const char* f4str(std::int32_t field_ref) {
  try {
    OpenFiles& state = open_files();
    const Field& field = field_of(state, field_ref);
    const std::string_view bytes = field_bytes(field, state.current().record());
    auto& text = state.text_buffer();
    // Longer fields are cut to kTextRoom bytes. The closing zero may then land at index kTextRoom,
    // so the buffer must have one byte more than that.
    const std::size_t length = std::min(bytes.size(), OpenFiles::kTextRoom);
    // memmove, not memcpy: the compiler makes a memcpy of at most 256 bytes
    // an inline string move, whose start-up costs more than the library's
    // copy of the few bytes that most fields hold.
    std::memmove(text.data(), bytes.data(), length);
    text[length] = '\0';
    return text.data();
  } catch (const Failure& failure) {
    reported(failure, "f4str");
    return nullptr;
  } catch (const std::bad_alloc&) {
    ended_for_memory("f4str");
    return nullptr;
  }
}

// Changes only the record buffer. In a numeric field of width 8 with 2 decimals, "12.5" is stored
// as three blanks and "12.50". Character text longer than the field is cut; an invalid date blanks
// the field and answers kInvalidDate.
int f4replace(std::int32_t field_ref, const char* text) {
  return guarded("f4replace", [&] {
    OpenFiles& state = open_files();
    const Field& field = field_of(state, field_ref);
    const char* value = checked_text(text, "text");
    return stored_result(store_text(field, state.current().record(), value), field);
  });
}

// Only numeric fields accept this. A number that does not fit leaves the buffer unchanged and
// answers kTooWide: 1234.5 with one decimal needs 6 places and does not go into a width of 5.
int f4replace(std::int32_t field_ref, const double* value) {
  return guarded("f4replace", [&] {
    OpenFiles& state = open_files();
    const Field& field = field_of(state, field_ref);
    if (value == nullptr) fail(Error::kBadArgument, {}, 0, "value");
    return stored_result(store_number(field, state.current().record(), *value), field);
  });
}

// Stores the bytes unchecked whatever the field's type, zeros included, cut or blank-filled to its
// width. A null pointer is accepted with length 0 and blanks the field.
int f4replace_bytes(std::int32_t field_ref, const char* bytes, int length) {
  return guarded("f4replace_bytes", [&] {
    OpenFiles& state = open_files();
    const Field& field = field_of(state, field_ref);
    if (length < 0 || (bytes == nullptr && length > 0)) fail(Error::kBadArgument, {}, 0, "bytes");
    store_bytes(field, state.current().record(),
                {reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length)});
    return 0;
  });
}

int d4close() {
  return guarded("d4close", [&] {
    OpenFiles& state = open_files();
    // Called only for its failure when no database is current, before the reference is used to
    // close anything.
    state.current();
    state.close_database(state.current_ref());
    return 0;
  });
}

int d4close_all() {
  return guarded("d4close_all", [&] {
    open_files().close_all();
    return 0;
  });
}
