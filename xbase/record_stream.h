// A copy of a database's records in the key order of one of its indexes,
// written while a bulk build merges its entries. A walk in key order reads
// it from one end to the other instead of reading the data file all over;
// it holds good only while neither the index nor the records change, and
// its owner drops it when they do.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "xbase/buffered_writer.h"
#include "xbase/file_access.h"

namespace xbase {

class RecordStream {
 public:
  // An empty stream of records of `record_length` bytes in a temporary file
  // in `folder`, with a buffer of `buffer_bytes`. Throws Failure.
  static std::unique_ptr<RecordStream> create(const std::string& folder, std::size_t record_length,
                                              std::size_t buffer_bytes);

  // Appends the record that comes next in key order. Throws Failure.
  void append(std::uint32_t record_number, const unsigned char* record);
  // Ends the writing. Throws Failure.
  void finish();

  std::uint64_t size() const { return count_; }
  // Copies the record at place `ordinal` (from 0) into `record` when it is
  // record `record_number`; false when it is not. Throws Failure.
  bool read(std::uint64_t ordinal, std::uint32_t record_number, std::span<unsigned char> record);

 private:
  RecordStream(std::unique_ptr<File> file, std::string name, std::size_t record_length,
               std::size_t buffer_bytes);
  void load_window(std::uint64_t ordinal);

  std::unique_ptr<File> file_;
  std::string name_;
  std::size_t stride_;  // the record number (le32), then the record
  std::size_t buffer_bytes_;
  std::uint64_t count_ = 0;
  std::unique_ptr<BufferedWriter> writer_;  // while it is written
  // The part of the stream in memory while it is read.
  std::unique_ptr<unsigned char[]> window_;
  std::uint64_t window_first_ = 0;
  std::uint64_t window_count_ = 0;
};

}  // namespace xbase
