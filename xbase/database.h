// One open database: its data file, its open indexes (one of them selected),
// the record buffer and the current position, and the moves over them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/access/engine.h"
#include "xbase/data_file.h"
#include "xbase/ndx_index.h"

namespace xbase {

class Database {
 public:
  Database(std::unique_ptr<DataFile> data, FileId id);

  DataFile& data() { return *data_; }
  const FileId& id() const { return id_; }
  std::span<unsigned char> record() { return record_; }
  std::uint32_t record_number() const { return on_record_ ? record_number_ : 0; }

  // The open indexes, in the order they were opened; `selected` may be null.
  void attach(NdxIndex* index) { indexes_.push_back(index); }
  void detach(NdxIndex* index);
  const std::vector<NdxIndex*>& indexes() const { return indexes_; }
  void select(NdxIndex* index) { selected_ = index; }
  NdxIndex* selected() const { return selected_; }

  int go(std::int64_t record_number);
  int top();
  int bottom();
  int skip(std::int64_t count);
  // REQUIRES: an index is selected. `key` already has the index's form.
  int seek(std::span<const unsigned char> key, std::size_t compare_length);

  // Appends the buffer and adds its key to every index (checked first
  // against the unique ones). Throws Failure; nothing is stored then.
  void append();
  // Marks the current record deleted, in the buffer and in the file.
  void mark_deleted();

  // Writes out the data file and every index.
  void flush();

 private:
  void load(std::uint32_t record_number);
  void load_entry(NdxIndex& index);
  void blank();
  enum class Place { kOnEntry, kBeforeEntry, kPastLast };
  Place place_cursor(NdxIndex& index);
  int skip_records(std::int64_t count);
  int skip_entries(NdxIndex& index, std::int64_t count);

  std::unique_ptr<DataFile> data_;
  FileId id_;
  std::vector<NdxIndex*> indexes_;
  NdxIndex* selected_ = nullptr;
  std::vector<unsigned char> record_;
  std::uint32_t record_number_ = 0;
  bool on_record_ = false;
  Cursor cursor_;
  const NdxIndex* cursor_index_ = nullptr;
};

}  // namespace xbase
