// The engine's open files: every open database and index under its small
// reference, and which database is current. One table for the program, as
// the interface it serves is program-wide.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "xbase/database.h"
#include "xbase/errors.h"
#include "xbase/file_access.h"
#include "xbase/ndx_index.h"

namespace xbase {

struct OpenIndex {
  std::unique_ptr<NdxIndex> index;  // null when the reference is free
  int database;                     // the reference of its database
  FileId id;
};

class OpenFiles {
 public:
  // The current database; throws when there is none.
  Database& current() {
    if (current_database_ == nullptr) fail(Error::kNoDatabase);
    return *current_database_;
  }
  int current_ref() const { return current_; }
  // The fields of the current database; none when there is none.
  std::span<const Field> current_fields() const { return current_fields_; }
  // An open database or index by reference; throws for a bad one.
  Database& database(int ref);
  OpenIndex& index(int ref);
  // Whether `ref` is the open index `index` (not null).
  bool is_index(int ref, const NdxIndex* index) const {
    return index != nullptr && ref >= 0 && static_cast<std::size_t>(ref) < indexes_.size() &&
           indexes_[static_cast<std::size_t>(ref)].index.get() == index;
  }
  // Makes `ref` current; returns the one current before (-1 if none).
  int select(int ref) { return ref == current_ && current_database_ != nullptr ? ref : select_other(ref); }

  // The reference of the open file with `id`, or -1.
  int find_database(const FileId& id) const;
  int find_index(const FileId& id) const;
  int index_ref_of(const NdxIndex* index) const;

  // Takes a newly opened file under the lowest free reference. A database
  // becomes current; an index joins the current database and is selected.
  int add_database(std::unique_ptr<DataFile> data, const FileId& id);
  int add_index(std::unique_ptr<NdxIndex> index, const FileId& id);

  // Write out and close; everything is closed even when a write fails, and
  // the first failure is thrown afterwards. Closing the current database
  // makes the lowest open one current.
  void close_index(int ref);
  void close_database(int ref);
  void close_all();
  // Waits for the worker threads of every open index. Never throws.
  void wait_for_workers();

  // The buffer f4str answers with: room for the widest field's bytes and a
  // zero byte.
  static constexpr std::size_t kTextRoom = 256;
  std::array<char, kTextRoom + 1>& text_buffer() { return text_; }

 private:
  int select_other(int ref);
  int lowest_open() const;
  void make_current(int ref);
  void register_exit_flush();

  std::vector<std::unique_ptr<Database>> databases_;
  std::vector<OpenIndex> indexes_;
  int current_ = -1;
  // Of current_, kept for the calls per record.
  Database* current_database_ = nullptr;
  std::span<const Field> current_fields_;
  std::array<char, kTextRoom + 1> text_{};
  bool exit_flush_registered_ = false;
};

// The program's one table, there before any code runs and never destroyed:
// end-of-program actions that a program registered before its first engine
// call run after static destructors would, and still close files through it.
// Made by the compiler, it costs no check of whether it is made yet, which
// each engine call would pay.
union ProgramTable {
  constexpr ProgramTable() noexcept : table() {}
  ~ProgramTable() {}  // the table stays
  OpenFiles table;
};
inline constinit ProgramTable program_table;

inline OpenFiles& open_files() { return program_table.table; }

}  // namespace xbase
