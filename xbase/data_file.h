// A dBASE III data file (.DBF) open in the engine: its header and fields,
// record reads and writes, and the appends it keeps in memory until a flush.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "xbase/field_values.h"
#include "xbase/file_access.h"

namespace xbase {

// A field as a caller asks for it at creation.
struct FieldRequest {
  std::string name;
  char type;
  int width;
  int decimals;
};

class DataFile {
 public:
  // Creates `path` with `fields` and no records. Throws Failure.
  static std::unique_ptr<DataFile> create(const std::string& path,
                                          const std::vector<FieldRequest>& fields, CreateMode mode);
  // Opens and checks an existing data file. Throws Failure.
  static std::unique_ptr<DataFile> open(const std::string& path);

  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<Field>& fields() const { return fields_; }
  // The field named `name` (case ignored); null if none.
  const Field* find_field(std::string_view name) const;
  std::size_t record_length() const { return record_length_; }
  std::uint32_t record_count() const { return record_count_; }

  // REQUIRES: 1 <= record_number <= record_count(), `record` of record_length().
  void read(std::uint32_t record_number, std::span<unsigned char> record);
  // Writes a record over the one stored; for its deletion mark.
  void write(std::uint32_t record_number, std::span<const unsigned char> record);
  // Asks the processor to fetch a record that is likely read next.
  void prefetch(std::uint32_t record_number) const;
  // Appends a record; returns its number.
  std::uint32_t append(std::span<const unsigned char> record);

  // Writes the kept appends, the end mark and the header. Throws Failure.
  // The owner calls it before closing: closing alone writes nothing.
  void flush();

 private:
  DataFile(std::string path, std::unique_ptr<File> file);
  void read_header();
  void read_fields(std::span<const unsigned char> header);
  void build_header();
  void write_header();
  void flush_appends();
  std::uint64_t record_offset(std::uint32_t record_number) const;

  std::string path_;
  std::unique_ptr<File> file_;
  std::vector<Field> fields_;
  std::vector<unsigned char> header_;   // the header as on disk
  std::size_t header_length_ = 0;
  std::size_t record_length_ = 0;
  std::uint32_t record_count_ = 0;
  bool header_dirty_ = false;
  std::uint32_t first_kept_ = 0;         // number of the first kept append
  std::vector<unsigned char> kept_;      // appended records not yet written

  // Reads go through a direct-mapped cache of aligned pieces of the file, so
  // that a walk in key order does not cost one system call per record.
  static constexpr std::size_t kPieceSize = 4096;
  static constexpr std::size_t kPieces = 2048;  // 8 MB at most
  struct Piece {
    std::uint64_t number = UINT64_MAX;  // offset / kPieceSize of what it holds
    std::size_t valid = 0;              // bytes read (short at the end of the file)
  };
  void read_cached(std::uint64_t offset, std::span<unsigned char> out);
  void forget(std::uint64_t offset, std::size_t length);
  unsigned char* piece_bytes(std::size_t slot) const { return &piece_bytes_[slot * kPieceSize]; }
  std::vector<Piece> pieces_;
  // The bytes of all pieces in one block of memory, so that where a record
  // would be cached is known without reading anything; left uninitialised,
  // so that memory is taken only as pieces are read.
  std::unique_ptr<unsigned char[]> piece_bytes_;
};

}  // namespace xbase
