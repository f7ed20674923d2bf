// The engine interface: the table of open databases and indexes behind the
// C-style functions of db/access/engine.h. Each function runs its work
// inside guarded(), which turns a Failure into the numbered message and the
// negative result, and running out of memory into the end of the program.
#include "db/access/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "port/console.h"
#include "xbase/database.h"
#include "xbase/errors.h"

namespace xbase {
namespace {

constexpr int kFieldBits = 12;  // a field reference: database << kFieldBits | field
constexpr std::size_t kIndexCacheBlocks = 65536;

struct OpenIndex {
  std::unique_ptr<NdxIndex> index;
  int database;
  FileId id;
};

class Engine {
 public:
  Database& current() {
    if (current_ < 0) fail(Error::kNoDatabase);
    return *databases_[static_cast<std::size_t>(current_)];
  }
  int current_ref() const { return current_; }

  Database& database(int ref) {
    if (ref < 0 || static_cast<std::size_t>(ref) >= databases_.size() ||
        databases_[static_cast<std::size_t>(ref)] == nullptr) {
      fail(Error::kBadReference, {}, 0, "database " + std::to_string(ref));
    }
    return *databases_[static_cast<std::size_t>(ref)];
  }

  OpenIndex& index(int ref) {
    if (ref < 0 || static_cast<std::size_t>(ref) >= indexes_.size() ||
        indexes_[static_cast<std::size_t>(ref)].index == nullptr) {
      fail(Error::kBadReference, {}, 0, "index " + std::to_string(ref));
    }
    return indexes_[static_cast<std::size_t>(ref)];
  }

  int select(int ref) {
    database(ref);
    const int before = current_;
    current_ = ref;
    return before;
  }

  int find_database(const FileId& id) const {
    for (std::size_t i = 0; i < databases_.size(); ++i) {
      if (databases_[i] != nullptr && databases_[i]->id() == id) return static_cast<int>(i);
    }
    return -1;
  }

  int find_index(const FileId& id) const {
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i].index != nullptr && indexes_[i].id == id) return static_cast<int>(i);
    }
    return -1;
  }

  int index_ref_of(const NdxIndex* index) const {
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i].index.get() == index) return static_cast<int>(i);
    }
    return -1;
  }

  int add_database(std::unique_ptr<DataFile> data, const FileId& id) {
    register_exit_flush();
    auto database = std::make_unique<Database>(std::move(data), id);
    const int ref = free_slot(databases_);
    databases_[static_cast<std::size_t>(ref)] = std::move(database);
    current_ = ref;
    return ref;
  }

  int add_index(std::unique_ptr<NdxIndex> index, const FileId& id) {
    Database& owner = current();
    owner.attach(index.get());
    owner.select(index.get());
    std::size_t ref = 0;
    while (ref < indexes_.size() && indexes_[ref].index != nullptr) ++ref;
    if (ref == indexes_.size()) indexes_.emplace_back();
    indexes_[ref] = {std::move(index), current_, id};
    return static_cast<int>(ref);
  }

  // Writes out and forgets an index; the first failure is thrown after.
  void close_index(int ref) {
    OpenIndex& open = index(ref);
    std::unique_ptr<NdxIndex> index = std::move(open.index);
    database(open.database).detach(index.get());
    index->flush();
  }

  void close_database(int ref) {
    Database& closing = database(ref);
    std::unique_ptr<Failure> first_failure;
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i].index != nullptr && indexes_[i].database == ref) {
        keep_first(first_failure, [&] { close_index(static_cast<int>(i)); });
      }
    }
    keep_first(first_failure, [&] { closing.data().flush(); });
    databases_[static_cast<std::size_t>(ref)].reset();
    if (current_ == ref) current_ = lowest_open();
    if (first_failure) throw *first_failure;
  }

  void close_all() {
    std::unique_ptr<Failure> first_failure;
    for (std::size_t i = 0; i < databases_.size(); ++i) {
      if (databases_[i] != nullptr) {
        keep_first(first_failure, [&] { close_database(static_cast<int>(i)); });
      }
    }
    current_ = -1;
    if (first_failure) throw *first_failure;
  }

  // The shared buffer of f4str, a field's width and a zero byte.
  char* text_buffer(std::size_t size) {
    text_.assign(size + 1, '\0');
    return text_.data();
  }

 private:
  template <typename Action>
  static void keep_first(std::unique_ptr<Failure>& first, Action action) {
    try {
      action();
    } catch (const Failure& failure) {
      if (!first) first = std::make_unique<Failure>(failure);
    }
  }

  static int free_slot(std::vector<std::unique_ptr<Database>>& slots) {
    std::size_t ref = 0;
    while (ref < slots.size() && slots[ref] != nullptr) ++ref;
    if (ref == slots.size()) slots.emplace_back();
    return static_cast<int>(ref);
  }

  int lowest_open() const {
    for (std::size_t i = 0; i < databases_.size(); ++i) {
      if (databases_[i] != nullptr) return static_cast<int>(i);
    }
    return -1;
  }

  void register_exit_flush();

  std::vector<std::unique_ptr<Database>> databases_;
  std::vector<OpenIndex> indexes_;
  int current_ = -1;
  std::string text_;
  bool exit_flush_registered_ = false;
};

// Never destroyed: end-of-program actions that a program registered before
// its first engine call run after static destructors would, and they still
// close the files through the engine.
Engine& engine() {
  static Engine* const instance = std::make_unique<Engine>().release();
  return *instance;
}

// Every file is complete on disk at any end through exit().
void flush_at_exit() {
  try {
    engine().close_all();
  } catch (const Failure& failure) {
    report(failure, "program end");
  }
}

void Engine::register_exit_flush() {
  if (exit_flush_registered_) return;
  exit_flush_registered_ = port::at_program_end(flush_at_exit);
}

// Runs one operation: a failure becomes its message and a negative result.
template <typename Body>
auto guarded(const char* operation, Body body) -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const Failure& failure) {
    return static_cast<Result>(report(failure, operation));
  } catch (const std::bad_alloc&) {
    out_of_memory(operation);
  }
}

const char* checked_text(const char* text, const char* what) {
  if (text == nullptr) fail(Error::kBadArgument, {}, 0, what);
  return text;
}

// `name` with `extension` added when its last part has none.
std::string file_name(const char* name, const char* extension) {
  const std::string base(checked_text(name, "file name"));
  if (base.empty()) fail(Error::kBadArgument, {}, 0, "empty file name");
  const auto slash = base.find_last_of('/');
  const auto dot = base.find_last_of('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return has_extension ? base : base + extension;
}

bool identify(const std::string& path, FileId& id) { return file_system().identify(path, id) == 0; }

const Field& field_of(std::int32_t field_ref) {
  Engine& state = engine();
  Database& database = state.current();
  const int field = field_ref & ((1 << kFieldBits) - 1);
  if (field_ref < 0 || (field_ref >> kFieldBits) != state.current_ref() ||
      static_cast<std::size_t>(field) >= database.data().fields().size()) {
    fail(Error::kBadReference, database.data().path(), 0, "field " + std::to_string(field_ref));
  }
  return database.data().fields()[static_cast<std::size_t>(field)];
}

int stored_result(int result, const Field& field) {
  if (result == kUnsuitable) fail(Error::kFieldValue, engine().current().data().path(), 0, field.name);
  return result;
}

std::vector<FieldSpec> field_specs(int num, const FIELD* fields) {
  if (fields == nullptr || num < 1) fail(Error::kFieldSpec, {}, 0, "no fields");
  std::vector<FieldSpec> specs;
  for (int i = 0; i < num; ++i) {
    const FIELD& field = fields[i];
    specs.push_back({std::string(field.name, strnlen(field.name, sizeof field.name)), field.type,
                     field.width, field.decimals});
  }
  return specs;
}

}  // namespace
}  // namespace xbase

using namespace xbase;

int d4create(const char* name, int num, const FIELD* fields, int safety) {
  return guarded("d4create", [&] {
    const std::string path = file_name(name, ".DBF");
    const std::vector<FieldSpec> specs = field_specs(num, fields);
    Engine& state = engine();
    FileId id;
    if (identify(path, id)) {
      if (safety != 0) fail(Error::kExists, path);
      if (const int open = state.find_database(id); open >= 0) state.close_database(open);
    }
    auto data = DataFile::create(path, specs, safety != 0 ? CreateMode::kExclusive : CreateMode::kReplace);
    if (!identify(path, id)) fail(Error::kOpen, path);
    return state.add_database(std::move(data), id);
  });
}

int i4index(const char* name, const char* expression, int unique, int safety) {
  return guarded("i4index", [&] {
    const std::string path = file_name(name, ".NDX");
    Engine& state = engine();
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
                                  *field, unique != 0, kIndexCacheBlocks);
    std::vector<unsigned char> record(database.data().record_length());
    for (std::uint32_t number = 1; number <= database.data().record_count(); ++number) {
      database.data().read(number, record);
      const auto key = index->key_of(record);
      // A unique index keeps the first record of each key.
      if (index->unique() && index->contains(key)) continue;
      index->insert(key, number);
    }
    index->flush();
    if (!identify(path, id)) fail(Error::kOpen, path);
    return state.add_index(std::move(index), id);
  });
}

int i4close(int index_ref) {
  return guarded("i4close", [&] {
    engine().close_index(index_ref);
    return 0;
  });
}

int d4use(const char* name) {
  return guarded("d4use", [&] {
    const std::string path = file_name(name, ".DBF");
    Engine& state = engine();
    FileId id;
    if (!identify(path, id)) return state.add_database(DataFile::open(path), id);
    if (const int open = state.find_database(id); open >= 0) return open;
    return state.add_database(DataFile::open(path), id);
  });
}

int i4open(const char* name) {
  return guarded("i4open", [&] {
    const std::string path = file_name(name, ".NDX");
    Engine& state = engine();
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
    auto index = NdxIndex::open(path, database.data(), kIndexCacheBlocks);
    if (!identify(path, id)) fail(Error::kOpen, path);
    return state.add_index(std::move(index), id);
  });
}

std::int32_t f4ref(const char* name) {
  return guarded("f4ref", [&] {
    Engine& state = engine();
    Database& database = state.current();
    const char* wanted = checked_text(name, "field name");
    const Field* field = database.data().find_field(wanted);
    if (field == nullptr) fail(Error::kBadReference, database.data().path(), 0, std::string("field ") + wanted);
    const auto position = field - database.data().fields().data();
    return static_cast<int>((state.current_ref() << kFieldBits) | static_cast<int>(position));
  });
}

int d4select(int db_ref) {
  return guarded("d4select", [&] { return engine().select(db_ref); });
}

int i4select(int index_ref) {
  return guarded("i4select", [&] {
    Engine& state = engine();
    Database& database = state.current();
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

int d4write(long record_number) {
  return guarded("d4write", [&] {
    Database& database = engine().current();
    if (record_number < 0) fail(Error::kRecordNumber, database.data().path());
    if (record_number == 0) {
      database.append();
    } else {
      database.rewrite(static_cast<std::uint32_t>(std::min<long>(record_number, UINT32_MAX)));
    }
    return 0;
  });
}

int d4go(long record_number) {
  return guarded("d4go", [&] { return engine().current().go(record_number); });
}

int d4seek(const char* key) {
  return guarded("d4seek", [&] {
    Database& database = engine().current();
    const char* text = checked_text(key, "key");
    NdxIndex* index = database.selected();
    if (index == nullptr) fail(Error::kBadArgument, database.data().path(), 0, "no index selected");
    if (index->numeric()) {
      const double value = index->key_field().kind->type == 'D' ? date_key(text) : number_value(text);
      return database.seek(NdxIndex::number_key(value), 8);
    }
    std::vector<unsigned char> wanted(index->key_length(), ' ');
    const std::size_t length = strnlen(text, index->key_length());
    std::memcpy(wanted.data(), text, length);
    return database.seek(wanted, length);
  });
}

int d4seek(const double* key) {
  return guarded("d4seek", [&] {
    Database& database = engine().current();
    if (key == nullptr) fail(Error::kBadArgument, {}, 0, "key");
    NdxIndex* index = database.selected();
    if (index == nullptr || !index->numeric()) {
      fail(Error::kBadArgument, database.data().path(), 0, "a number sought without a numeric index");
    }
    return database.seek(NdxIndex::number_key(*key), 8);
  });
}

int d4top() {
  return guarded("d4top", [&] { return engine().current().top(); });
}

int d4bottom() {
  return guarded("d4bottom", [&] { return engine().current().bottom(); });
}

int d4skip(long count) {
  return guarded("d4skip", [&] { return engine().current().skip(count); });
}

int d4deleted() {
  return guarded("d4deleted", [&] { return engine().current().record()[0] == '*' ? 1 : 0; });
}

int d4delete() {
  return guarded("d4delete", [&] {
    engine().current().mark_deleted();
    return 0;
  });
}

long d4reccount() {
  return guarded("d4reccount", [&] { return static_cast<long>(engine().current().data().record_count()); });
}

long d4recno() {
  return guarded("d4recno", [&] { return static_cast<long>(engine().current().record_number()); });
}

const char* f4str(std::int32_t field_ref) {
  try {
    const Field& field = field_of(field_ref);
    const std::string_view bytes = field_bytes(field, engine().current().record());
    char* text = engine().text_buffer(bytes.size());
    std::memcpy(text, bytes.data(), bytes.size());
    return text;
  } catch (const Failure& failure) {
    report(failure, "f4str");
    return nullptr;
  } catch (const std::bad_alloc&) {
    out_of_memory("f4str");
  }
}

int f4replace(std::int32_t field_ref, const char* text) {
  return guarded("f4replace", [&] {
    const Field& field = field_of(field_ref);
    const char* value = checked_text(text, "text");
    return stored_result(store_text(field, engine().current().record(), value), field);
  });
}

int f4replace(std::int32_t field_ref, const double* value) {
  return guarded("f4replace", [&] {
    const Field& field = field_of(field_ref);
    if (value == nullptr) fail(Error::kBadArgument, {}, 0, "value");
    return stored_result(store_number(field, engine().current().record(), *value), field);
  });
}

int f4replace_bytes(std::int32_t field_ref, const char* bytes, int length) {
  return guarded("f4replace_bytes", [&] {
    const Field& field = field_of(field_ref);
    if (length < 0 || (bytes == nullptr && length > 0)) fail(Error::kBadArgument, {}, 0, "bytes");
    store_bytes(field, engine().current().record(),
                {reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length)});
    return 0;
  });
}

int d4close() {
  return guarded("d4close", [&] {
    Engine& state = engine();
    state.current();
    state.close_database(state.current_ref());
    return 0;
  });
}

int d4close_all() {
  return guarded("d4close_all", [&] {
    engine().close_all();
    return 0;
  });
}
