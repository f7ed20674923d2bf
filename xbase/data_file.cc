// Data file format (dBASE III .DBF; docs/file-formats.md tells it whole):
//   32-byte header: version 0x03, date of last update (YY-1900, MM, DD),
//     record count (le32), header length (le16), record length (le16), zeros;
//   one 32-byte descriptor per field: name (11 bytes, zero-filled), type,
//     4 reserved, width, decimals, 14 reserved; then 0x0D;
//   the records from the header length on, each a deletion mark (' ' or '*')
//     and the fields without separators; after the last record 0x1A.
#include "xbase/data_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>

#include "util/ascii.h"
#include "util/little_endian.h"
#include "xbase/errors.h"

namespace xbase {
namespace {

// Keeps one table file readable and growable. Creating or opening it fixes the field list, header
// length and record length, from which each record's file position is computed. Appended records
// gather in memory and reach the file in one block, when the block is full or on a flush; the
// header with the new count follows only on a flush. Reads take a record from that block if it is
// still there, otherwise through a cache of file pieces, so writes to the file first drop the
// pieces they overlap.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr unsigned char kVersion = 0x03;
constexpr unsigned char kHeaderEnd = 0x0D;
constexpr unsigned char kFileEnd = 0x1A;
constexpr std::size_t kMaxKeptBytes = 1 << 20;

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return util::to_upper_ascii(x) == util::to_upper_ascii(y);
         });
}

bool valid_name(std::string_view name) {
  // Ten characters leave at least one zero in the 11-byte name slot, and keep build_header() from
  // running over the type byte behind it.
  if (name.empty() || name.size() > 10) return false;
  if (!std::isalpha(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The checked form of a field the caller asks for; throws on a bad one.
Field field_from_request(const FieldRequest& request, int offset, const std::string& path) {
  const FieldKind* kind = field_kind(request.type);
  // A kind can be known, and so accepted when opening a file, without being creatable.
  if (kind == nullptr || !kind->creatable) fail(Error::kFieldType, path, 0, request.name);
  if (!valid_name(request.name)) fail(Error::kFieldDescription, path, 0, "name " + request.name);
  // A date is always 8 wide, whatever the caller passed.
  const int width = kind->type == 'D' ? 8 : request.width;
  const int decimals = kind->type == 'N' ? request.decimals : 0;
  // Decimals need room for the point and one digit before it: width 5 allows 3 decimals (9.999),
  // not 4.
  if (width < kind->min_width || width > kind->max_width || decimals < 0 ||
      (decimals > 0 && decimals > width - 2)) {
    fail(Error::kFieldDescription, path, 0, "width of " + request.name);
  }
  std::string upper = request.name;
  for (char& c : upper) c = util::to_upper_ascii(c);
  return {upper, kind, width, decimals, offset};
}

void write_all(File& file, const std::string& path, std::uint64_t offset,
               std::span<const unsigned char> bytes) {
  if (const int error = file.write_at(offset, bytes); error != 0) fail(Error::kWrite, path, error);
}

void read_all(File& file, const std::string& path, std::uint64_t offset,
              std::span<unsigned char> bytes) {
  std::size_t got = 0;
  if (const int error = file.read_at(offset, bytes, got); error != 0) fail(Error::kRead, path, error);
  // A read past the end is not an error to the file layer, it only delivers fewer bytes, so the
  // count has to be checked separately.
  if (got != bytes.size()) fail(Error::kDataDamaged, path, 0, "file ends early");
}

}  // namespace

DataFile::DataFile(std::string path, std::unique_ptr<File> file)
    : path_(std::move(path)), file_(std::move(file)) {}

std::unique_ptr<DataFile> DataFile::create(const std::string& path,
                                           const std::vector<FieldRequest>& requests, CreateMode mode) {
  if (requests.empty() || requests.size() > 128) fail(Error::kFieldDescription, path, 0, "field count");
  std::vector<Field> fields;
  // Offset 0 is the deletion mark. Fields of widths 10 and 8 get offsets 1 and 11, and the offset
  // left after the loop, 19, is the record length.
  int offset = 1;
  for (const FieldRequest& request : requests) {
    Field field = field_from_request(request, offset, path);
    for (const Field& earlier : fields) {
      if (same_name(earlier.name, field.name)) fail(Error::kFieldDescription, path, 0, "twice " + field.name);
    }
    offset += field.width;
    fields.push_back(std::move(field));
  }
  // The file is created only after every field has passed, so a bad request neither makes a file
  // nor touches an existing one.
  std::unique_ptr<File> file;
  if (const int error = file_system().create(path, mode, file); error != 0) {
    fail(error == EEXIST ? Error::kExists : Error::kCreate, path, error);
  }
  // Uses new because the constructor is private to the class, out of reach of std::make_unique.
  std::unique_ptr<DataFile> data(new DataFile(path, std::move(file)));
  data->fields_ = std::move(fields);
  // The extra byte is the 0x0D after the descriptors; one field gives 32 + 32 + 1 = 65.
  data->header_length_ = kHeaderSize + kDescriptorSize * data->fields_.size() + 1;
  data->record_length_ = static_cast<std::size_t>(offset);
  data->build_header();
  // build_header() leaves the date bytes zero; marking the header dirty makes the flush fill them
  // in.
  data->header_dirty_ = true;
  data->flush();
  return data;
}

std::unique_ptr<DataFile> DataFile::open(const std::string& path) {
  std::unique_ptr<File> file;
  if (const int error = file_system().open(path, file); error != 0) fail(Error::kOpen, path, error);
  std::unique_ptr<DataFile> data(new DataFile(path, std::move(file)));
  data->read_header();
  return data;
}

void DataFile::read_header() {
  std::uint64_t file_size = 0;
  if (const int error = file_->size(file_size); error != 0) fail(Error::kRead, path_, error);
  if (file_size < kHeaderSize + kDescriptorSize + 1) fail(Error::kDataDamaged, path_, 0, "short header");
  std::array<unsigned char, kHeaderSize> fixed{};
  read_all(*file_, path_, 0, fixed);
  record_count_ = decode_le32(&fixed[4]);
  header_length_ = decode_le16(&fixed[8]);
  record_length_ = decode_le16(&fixed[10]);
  // Checked before the buffer is sized by it: the header must hold at least one descriptor and its
  // end byte, and lie within the file.
  if (header_length_ < kHeaderSize + kDescriptorSize + 1 || header_length_ > file_size) {
    fail(Error::kDataDamaged, path_, 0, "header length");
  }
  header_.resize(header_length_);
  read_all(*file_, path_, 0, header_);
  read_fields(header_);
  // Computed in 64 bits, as count times length can exceed 32. The end mark is not counted, so a
  // file without one opens, and extra bytes after the records are accepted.
  const std::uint64_t needed =
      header_length_ + static_cast<std::uint64_t>(record_count_) * record_length_;
  if (needed > file_size) fail(Error::kDataDamaged, path_, 0, "record count beyond the file's size");
}

void DataFile::read_fields(std::span<const unsigned char> header) {
  std::size_t offset = 1;
  std::size_t at = kHeaderSize;
  while (at < header.size() && header[at] != kHeaderEnd) {
    // Uses >= so that a byte remains after the descriptor for the 0x0D; with a header of 65 bytes
    // the one at 32 passes, since 64 < 65.
    if (at + kDescriptorSize >= header.size()) fail(Error::kDataDamaged, path_, 0, "field descriptors");
    const unsigned char* descriptor = &header[at];
    // A name filling all 11 bytes has no zero; the search then ends at 11 and never enters the
    // type byte.
    const auto name_length = static_cast<std::size_t>(
        std::find(descriptor, descriptor + 11, 0) - descriptor);
    const std::string name(reinterpret_cast<const char*>(descriptor), name_length);
    const char type = static_cast<char>(descriptor[11]);
    const FieldKind* kind = field_kind(type);
    if (kind == nullptr) fail(Error::kFieldType, path_, 0, name + " of type " + std::string(1, type));
    const int width = descriptor[16];
    const int decimals = kind->type == 'N' ? descriptor[17] : 0;
    if (name.empty() || width < kind->min_width || width > kind->max_open_width ||
        (decimals > 0 && decimals > width - 2)) {
      fail(Error::kDataDamaged, path_, 0, "field " + name);
    }
    fields_.push_back({name, kind, width, decimals, static_cast<int>(offset)});
    offset += static_cast<std::size_t>(width);
    at += kDescriptorSize;
  }
  if (fields_.empty() || at >= header.size()) fail(Error::kDataDamaged, path_, 0, "field descriptors");
  // With this equality every field's offset plus width stays inside a record.
  if (offset != record_length_) {
    fail(Error::kDataDamaged, path_, 0, "fields do not add up to the record length");
  }
}

const Field* DataFile::find_field(std::string_view name) const {
  for (const Field& field : fields_) {
    if (same_name(field.name, name)) return &field;
  }
  return nullptr;
}

std::uint64_t DataFile::record_offset(std::uint32_t record_number) const {
  // Record numbers start at 1; 0 would wrap around. With a 65-byte header and 19-byte records,
  // record 3 starts at 65 + 2 * 19 = 103.
  return header_length_ + static_cast<std::uint64_t>(record_number - 1) * record_length_;
}

void DataFile::read(std::uint32_t record_number, std::span<unsigned char> record) {
  // Kept appends are the last records without gaps, so one comparison tells where a record lives.
  // first_kept_ is stale once kept_ is empty, hence the test for that first.
  if (!kept_.empty() && record_number >= first_kept_) {
    const auto* source = &kept_[(record_number - first_kept_) * record_length_];
    std::copy(source, source + record_length_, record.begin());
    return;
  }
  read_cached(record_offset(record_number), record.first(record_length_));
}

void DataFile::read_cached(std::uint64_t offset, std::span<unsigned char> out) {
  if (pieces_.empty()) {
    pieces_.resize(kPieces);
    piece_bytes_ = std::make_unique_for_overwrite<unsigned char[]>(kPieces * kPieceSize);
  }
  // A record may straddle pieces: 19 bytes at offset 8190 take 2 bytes from the end of piece 1,
  // then 17 from the start of piece 2.
  while (!out.empty()) {
    const std::uint64_t number = offset / kPieceSize;
    // Pieces whose numbers differ by a multiple of kPieces share a slot and displace each other.
    const std::size_t slot = number % kPieces;
    Piece& piece = pieces_[slot];
    unsigned char* bytes = piece_bytes(slot);
    if (piece.number != number) {
      // Unmarked before the read, since a failing one may leave the slot's bytes half replaced
      // under the old number.
      piece.number = UINT64_MAX;
      if (const int error = file_->read_at(number * kPieceSize, {bytes, kPieceSize}, piece.valid);
          error != 0) {
        fail(Error::kRead, path_, error);
      }
      piece.number = number;
    }
    const std::size_t start = offset % kPieceSize;
    const std::size_t count = std::min(out.size(), kPieceSize - start);
    // The last piece of the file is usually short; bytes beyond valid are uninitialised or left
    // from another piece.
    if (start + count > piece.valid) fail(Error::kDataDamaged, path_, 0, "file ends early");
    std::copy_n(bytes + start, count, out.begin());
    out = out.subspan(count);
    offset += count;
  }
}

void DataFile::prefetch(std::uint32_t record_number) const {
  // Without a first cached read there is no block of bytes to point into.
  if (pieces_.empty() || record_number < 1 || record_number > record_count_) return;
  const std::uint64_t offset = record_offset(record_number);
  // Whatever the slot holds: a wrong guess costs nothing but the fetch.
  const std::size_t slot = (offset / kPieceSize) % kPieces;
  __builtin_prefetch(&pieces_[slot]);
  __builtin_prefetch(piece_bytes(slot) + offset % kPieceSize);
}

// Drops the cached pieces that overlap bytes about to be written.
void DataFile::forget(std::uint64_t offset, std::size_t length) {
  // A zero length would make the last byte's position below wrap at offset 0.
  if (pieces_.empty() || length == 0) return;
  for (std::uint64_t number = offset / kPieceSize; number <= (offset + length - 1) / kPieceSize; ++number) {
    Piece& piece = pieces_[number % kPieces];
    // The slot may hold a different piece, which stays good.
    if (piece.number == number) piece.number = UINT64_MAX;
  }
}

void DataFile::write(std::uint32_t record_number, std::span<const unsigned char> record) {
  // The header needs no marking here: append() set it dirty, and flush() clears that only after
  // kept_ has been emptied.
  if (!kept_.empty() && record_number >= first_kept_) {
    std::copy(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record_length_),
              &kept_[(record_number - first_kept_) * record_length_]);
    return;
  }
  // Dropped before writing, so that even a write that fails halfway leaves no outdated copy in the
  // cache.
  forget(record_offset(record_number), record_length_);
  write_all(*file_, path_, record_offset(record_number), record.first(record_length_));
  header_dirty_ = true;
}

std::uint32_t DataFile::append(std::span<const unsigned char> record) {
  if (record_count_ == UINT32_MAX) fail(Error::kDataFull, path_);
  // Done before anything is changed, so a failed write leaves the new record unadded and the count
  // as it was. With 1000-byte records 1048 fit, and the 1049th append writes them out first.
  if (kept_.size() + record_length_ > kMaxKeptBytes) flush_appends();
  // Room for the end mark too, so that writing them out takes no memory.
  if (kept_.capacity() == 0) kept_.reserve(kMaxKeptBytes + 1);
  // Must precede the increment of the count: the record being added is number record_count_ + 1.
  if (kept_.empty()) first_kept_ = record_count_ + 1;
  kept_.insert(kept_.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record_length_));
  ++record_count_;
  header_dirty_ = true;
  return record_count_;
}

void DataFile::flush_appends() {
  if (kept_.empty()) return;
  kept_.push_back(kFileEnd);
  // The new records start where the old end mark stood, so a cached last piece has both outdated
  // bytes and a valid count that is too small.
  forget(record_offset(first_kept_), kept_.size());
  try {
    write_all(*file_, path_, record_offset(first_kept_), kept_);
  } catch (...) {
    // The records stay kept for the next try, without the end mark, which
    // that try adds again after whatever is appended meanwhile.
    kept_.pop_back();
    throw;
  }
  // clear() keeps the capacity, so the memory is reserved only once.
  kept_.clear();
}

void DataFile::flush() {
  // Records go before the header: if writing them fails, the count on disk does not name records
  // the file lacks, which read_header() would reject.
  flush_appends();
  if (header_dirty_) write_header();
  // Reached only when both writes succeeded; after a failure the next flush tries the header
  // again.
  header_dirty_ = false;
}

// Only the update date and the record count change after creation; the rest
// of a header (also one written by another tool) is kept as it is.
void DataFile::write_header() {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // tm_year already counts from 1900, so 2025 is stored as 125, while tm_mon counts from 0 and
  // needs the 1.
  header_[1] = static_cast<unsigned char>(today.tm_year);
  header_[2] = static_cast<unsigned char>(today.tm_mon + 1);
  header_[3] = static_cast<unsigned char>(today.tm_mday);
  encode_le32(&header_[4], record_count_);
  // The first 8 bytes are version, date and count; the lengths and descriptors behind them are not
  // rewritten.
  write_all(*file_, path_, 0, std::span(header_).first(8));
}

void DataFile::build_header() {
  // The zeros also serve as name padding and reserved bytes, so only the bytes with a value are
  // set below.
  header_.assign(header_length_, 0);
  header_[0] = kVersion;
  encode_le16(&header_[8], static_cast<std::uint16_t>(header_length_));
  encode_le16(&header_[10], static_cast<std::uint16_t>(record_length_));
  std::size_t at = kHeaderSize;
  for (const Field& field : fields_) {
    std::copy(field.name.begin(), field.name.end(), &header_[at]);
    header_[at + 11] = static_cast<unsigned char>(field.kind->type);
    header_[at + 16] = static_cast<unsigned char>(field.width);
    header_[at + 17] = static_cast<unsigned char>(field.decimals);
    at += kDescriptorSize;
  }
  header_[at] = kHeaderEnd;
  // The end mark goes out in the same write, right where the first record will start, and is
  // removed again because header_ holds exactly header_length_ bytes.
  header_.push_back(kFileEnd);
  write_all(*file_, path_, 0, header_);
  header_.pop_back();
}

}  // namespace xbase
