// Index file format (dBASE III .NDX; docs/file-formats.md tells it whole):
//   block 0, the header: root block (le32), block count (le32), 4 reserved,
//     key length (le16), most keys a block holds (le16), key type (le16:
//     0 text, 1 number), entry size (le16: 8 + key length rounded up to 4),
//     3 reserved, unique flag, the key expression ended by a zero byte;
//   tree blocks from 1 on, 512 bytes at block x 512: key count n (le32),
//     then entries of child block (le32, 0 in a leaf), record number (le32,
//     0 in an interior block) and key. An interior block has one more child
//     after its n entries; the key of entry i is the largest key below
//     child i. All leaves are at one depth; equal keys go by record number.
#include "xbase/ndx_index.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/little_endian.h"
#include "xbase/errors.h"
#include "xbase/limits.h"
#include "xbase/tree_build.h"

namespace xbase {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kExpressionOffset = 24;
constexpr std::size_t kMaxDepth = 40;  // far beyond any real tree: deeper means a cycle
constexpr std::size_t kRecordNumberSize = 4;
// A tree that holds entries takes new ones in batches of about 1 MB, each
// sorted first, so that those for one block come one after another.
constexpr std::size_t kBatchBytes = 1 << 20;
// The feed of a build on a worker: chunks of entries (a record number and
// its record each) in flight between the worker and the walk.
constexpr std::size_t kFeedChunks = 4;

std::size_t entry_size_for(std::size_t key_length) { return (8 + key_length + 3) / 4 * 4; }

std::uint32_t count_of(const unsigned char* bytes) { return decode_le32(bytes); }

// A numeric key's 8 bytes in an order form, big-endian, that compares byte
// by byte as the numbers do: a double's bits, negative numbers turned round.
void put_order_form(const unsigned char* stored, unsigned char* out) {
  std::uint64_t bits = 0;
  const double value = decode_le_double(stored);
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
}

void put_stored_form(const unsigned char* order, unsigned char* out) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | order[i];
  bits = (bits >> 63) != 0 ? bits & ~(std::uint64_t{1} << 63) : ~bits;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  encode_le_double(out, value);
}

}  // namespace

// The build on a worker: the entries it gathered, what it makes, and the
// feed of its entries; the walk's current entry.
struct NdxIndex::Feeding {
  explicit Feeding(std::size_t record_length)
      : feed(kRecordNumberSize + record_length, limits().feed_bytes / kFeedChunks, kFeedChunks) {}
  std::unique_ptr<BulkBuild> bulk;
  BuiltTree built;  // the worker's, read after it is joined
  // The walk's current entry, on a cache line of its own.
  alignas(64) const unsigned char* entry = nullptr;
  alignas(64) EntryFeed feed;  // last: its worker stops before the rest goes
};

NdxIndex::~NdxIndex() = default;

NdxIndex::NdxIndex(std::string path, std::unique_ptr<File> file, const Field& key_field,
                   std::size_t record_length, std::size_t cache_blocks)
    : path_(std::move(path)), file_(std::move(file)), cache_(*file_, path_, cache_blocks),
      key_field_(key_field), record_length_(record_length) {}

std::unique_ptr<NdxIndex> NdxIndex::create(const std::string& path, CreateMode mode, const DataFile& data,
                                           const Field& key_field, bool unique, std::size_t cache_blocks) {
  if (!key_field.kind->indexable) fail(Error::kKeyExpression, path, 0, key_field.name);
  const bool numeric = key_field.kind->numeric_key;
  const std::size_t key_length = numeric ? 8 : static_cast<std::size_t>(key_field.width);
  if (key_length > kMaxKeyLength) fail(Error::kKeyTooLong, path, 0, key_field.name);
  std::unique_ptr<File> file;
  if (const int error = file_system().create(path, mode, file); error != 0) {
    fail(error == EEXIST ? Error::kExists : Error::kCreate, path, error);
  }
  std::unique_ptr<NdxIndex> index(
      new NdxIndex(path, std::move(file), key_field, data.record_length(), cache_blocks));
  index->unique_ = unique;
  index->numeric_ = numeric;
  index->key_length_ = key_length;
  index->entry_size_ = entry_size_for(key_length);
  index->max_keys_ = static_cast<int>((kBlockSize - 8) / index->entry_size_);
  index->root_ = 1;
  index->block_count_ = 2;
  index->depth_ = 1;
  Block& header = index->cache_.fresh(0);
  encode_le16(&header[12], static_cast<std::uint16_t>(key_length));
  encode_le16(&header[14], static_cast<std::uint16_t>(index->max_keys_));
  encode_le16(&header[16], numeric ? 1 : 0);
  encode_le16(&header[18], static_cast<std::uint16_t>(index->entry_size_));
  header[23] = unique ? 1 : 0;
  std::memcpy(&header[kExpressionOffset], key_field.name.data(), key_field.name.size());
  index->cache_.fresh(1);  // the root: an empty leaf
  index->header_dirty_ = true;
  index->flush();
  return index;
}

std::unique_ptr<NdxIndex> NdxIndex::open(const std::string& path, const DataFile& data,
                                         std::size_t cache_blocks) {
  std::unique_ptr<File> file;
  if (const int error = file_system().open(path, file); error != 0) fail(Error::kOpen, path, error);
  std::unique_ptr<NdxIndex> index(
      new NdxIndex(path, std::move(file), data.fields().front(), data.record_length(), cache_blocks));
  index->read_header(data);
  index->measure_depth();
  return index;
}

void NdxIndex::read_header(const DataFile& data) {
  std::uint64_t file_size = 0;
  if (const int error = file_->size(file_size); error != 0) fail(Error::kRead, path_, error);
  if (file_size < 2 * kBlockSize) fail(Error::kIndexDamaged, path_, 0, "short file");
  const Block& header = cache_.read(0);
  root_ = decode_le32(&header[0]);
  block_count_ = decode_le32(&header[4]);
  key_length_ = decode_le16(&header[12]);
  max_keys_ = decode_le16(&header[14]);
  const int key_type = decode_le16(&header[16]);
  entry_size_ = decode_le16(&header[18]);
  unique_ = header[23] != 0;
  numeric_ = key_type == 1;
  if (key_length_ < 1 || key_length_ > kMaxKeyLength || key_type > 1 ||
      (numeric_ && key_length_ != 8)) {
    fail(Error::kIndexDamaged, path_, 0, "key length or type");
  }
  if (entry_size_ != entry_size_for(key_length_) || max_keys_ < 1 ||
      static_cast<std::size_t>(max_keys_) > (kBlockSize - 8) / entry_size_) {
    fail(Error::kIndexDamaged, path_, 0, "entry size or keys per block");
  }
  const std::uint64_t blocks_in_file = (file_size + kBlockSize - 1) / kBlockSize;
  if (block_count_ < 2 || block_count_ > blocks_in_file) {
    fail(Error::kIndexDamaged, path_, 0, "root or block count");
  }
  // A count below the blocks the file holds would have new blocks numbered
  // over blocks in use: new blocks go after the file's end instead.
  block_count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks_in_file, UINT32_MAX));
  if (root_ < 1 || root_ >= block_count_) fail(Error::kIndexDamaged, path_, 0, "root or block count");
  check_key_field(header, data);
}

// The expression must name a field of the data file whose type and width
// give this index's key.
void NdxIndex::check_key_field(const Block& header, const DataFile& data) {
  const auto* start = reinterpret_cast<const char*>(&header[kExpressionOffset]);
  const std::size_t room = kBlockSize - kExpressionOffset;
  const std::size_t length = strnlen(start, room);
  if (length == room) fail(Error::kIndexDamaged, path_, 0, "key expression");
  std::string_view expression(start, length);
  while (!expression.empty() && expression.back() == ' ') expression.remove_suffix(1);
  while (!expression.empty() && expression.front() == ' ') expression.remove_prefix(1);
  const Field* field = data.find_field(expression);
  if (field == nullptr || !field->kind->indexable) {
    fail(Error::kKeyExpression, path_, 0, std::string(expression));
  }
  const std::size_t field_key_length =
      field->kind->numeric_key ? 8 : static_cast<std::size_t>(field->width);
  if (field->kind->numeric_key != numeric_ || field_key_length != key_length_) {
    fail(Error::kIndexMismatch, path_, 0, field->name);
  }
  key_field_ = *field;
}

void NdxIndex::measure_depth() {
  std::uint32_t block = root_;
  for (std::size_t level = 0; level < kMaxDepth; ++level) {
    const Block& bytes = cache_.read(block);
    if (count_of(bytes.data()) > static_cast<std::uint32_t>(max_keys_)) {
      fail(Error::kIndexDamaged, path_, 0, "key count of block " + std::to_string(block));
    }
    if (decode_le32(&bytes[kCountSize]) == 0) {
      depth_ = level + 1;
      return;
    }
    block = child_of(bytes, 0);
  }
  fail(Error::kIndexDamaged, path_, 0, "a cycle in the tree");
}

// A tree block met at `level`, checked: its key count within bounds, and a
// leaf exactly at the leaves' level.
const Block& NdxIndex::node(std::uint32_t block, std::size_t level) {
  const Block& bytes = cache_.read(block);
  if (count_of(bytes.data()) > static_cast<std::uint32_t>(max_keys_)) {
    fail(Error::kIndexDamaged, path_, 0, "key count of block " + std::to_string(block));
  }
  const bool leaf = decode_le32(&bytes[kCountSize]) == 0;
  if (leaf != (level + 1 == depth_)) {
    fail(Error::kIndexDamaged, path_, 0, "tree levels at block " + std::to_string(block));
  }
  return bytes;
}

std::uint32_t NdxIndex::child_of(const Block& bytes, int position) const {
  const std::uint32_t child =
      decode_le32(&bytes[kCountSize + static_cast<std::size_t>(position) * entry_size_]);
  if (child < 1 || child >= block_count_) {
    fail(Error::kIndexDamaged, path_, 0, "block number " + std::to_string(child) + " beyond the file");
  }
  return child;
}

int NdxIndex::compare(const unsigned char* a, const unsigned char* b, std::size_t length) const {
  if (numeric_) {
    const double x = decode_le_double(a);
    const double y = decode_le_double(b);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  return std::memcmp(a, b, length);
}

// The first entry whose key is above `key` (after_equal) or not below it.
int NdxIndex::search(const Block& bytes, std::span<const unsigned char> key, std::size_t length,
                     bool after_equal) const {
  int low = 0;
  int high = static_cast<int>(count_of(bytes.data()));
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const unsigned char* entry_key =
        &bytes[kCountSize + static_cast<std::size_t>(middle) * entry_size_ + 8];
    const int order = compare(entry_key, key.data(), length);
    if (order < 0 || (after_equal && order == 0)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void NdxIndex::descend(Cursor& cursor, std::span<const unsigned char> key, std::size_t length,
                       bool after_equal) {
  cursor.path.clear();
  cursor.version = version_;
  cursor.rightmost = true;
  cursor.ordinal = -1;
  cursor.fed = false;
  std::uint32_t block = root_;
  for (std::size_t level = 0; level < depth_; ++level) {
    const Block& bytes = node(block, level);
    const int position = search(bytes, key, length, after_equal);
    cursor.path.push_back({block, position});
    cursor.rightmost = cursor.rightmost && position == static_cast<int>(count_of(bytes.data()));
    if (level + 1 < depth_) block = child_of(bytes, position);
  }
}

Key NdxIndex::key_of(std::span<const unsigned char> record) const {
  const std::string_view text = field_bytes(key_field_, record);
  if (!numeric_) {
    Key key;
    key.length = key_length_;
    std::copy_n(text.begin(), key_length_, key.bytes.begin());
    return key;
  }
  const double value = key_field_.kind->type == 'D' ? date_key(text) : number_value(text);
  return number_key(value);
}

Key NdxIndex::number_key(double value) {
  Key key;
  key.length = 8;
  encode_le_double(key.bytes.data(), value == 0 ? 0.0 : value);
  return key;
}

bool NdxIndex::contains(std::span<const unsigned char> key) {
  Cursor cursor;
  if (!seek(key, key_length_, cursor)) return false;
  return compare(this->key(cursor).data(), key.data(), key_length_) == 0;
}

bool NdxIndex::seek(std::span<const unsigned char> key, std::size_t compare_length, Cursor& cursor) {
  settle();
  descend(cursor, key, numeric_ ? key_length_ : compare_length, false);
  // A leaf may hold no key as large when the interior bound is loose.
  cursor.on_entry = true;
  --cursor.path.back().position;
  return next(cursor);
}

bool NdxIndex::find(std::span<const unsigned char> key, std::uint32_t record_number,
                    Cursor& cursor) {
  bool found = seek(key, key_length_, cursor);
  while (found && compare(this->key(cursor).data(), key.data(), key_length_) == 0) {
    if (this->record_number(cursor) == record_number) return true;
    found = next(cursor);
  }
  cursor.on_entry = false;
  return false;
}

bool NdxIndex::first(Cursor& cursor) {
  if (bulk_ != nullptr && bulk_->size() > 0 && !gathered_records_stale_ && start_feeding()) return first_fed(cursor);
  return descend_edge(cursor, false);
}
bool NdxIndex::last(Cursor& cursor) { return descend_edge(cursor, true); }

bool NdxIndex::descend_edge(Cursor& cursor, bool to_last) {
  settle();
  cursor.path.clear();
  cursor.version = version_;
  cursor.fed = false;
  std::uint32_t block = root_;
  for (std::size_t level = 0; level < depth_; ++level) {
    const Block& bytes = node(block, level);
    const int count = static_cast<int>(count_of(bytes.data()));
    const bool leaf = level + 1 == depth_;
    // Positions one step outside the block, which next()/previous() settle.
    const int position = to_last ? count : (leaf ? -1 : 0);
    cursor.path.push_back({block, position});
    if (!leaf) block = child_of(bytes, position);
  }
  cursor.on_entry = true;
  cursor.ordinal = -1;
  if (!(to_last ? previous(cursor) : next(cursor))) return false;
  // The place in key order is known at the first entry, and at the last
  // where a key-ordered copy of the records tells how many there are.
  if (!to_last) {
    cursor.ordinal = 0;
  } else if (stream_ != nullptr && stream_version_ == version_) {
    cursor.ordinal = static_cast<std::int64_t>(stream_->size()) - 1;
  }
  return true;
}

bool NdxIndex::next(Cursor& cursor) {
  if (cursor.fed && feeding_ != nullptr) return next_fed(cursor);
  if (!cursor.on_entry || cursor.version != version_) return cursor.on_entry = false;
  auto& path = cursor.path;
  int position = ++path.back().position;
  while (position >= static_cast<int>(count_of(node(path.back().block, depth_ - 1).data()))) {
    // Up to the nearest level with a child to the right, then down its left edge.
    std::size_t level = depth_ - 1;
    while (level > 0) {
      --level;
      const Block& bytes = node(path[level].block, level);
      if (path[level].position < static_cast<int>(count_of(bytes.data()))) break;
      if (level == 0) return cursor.on_entry = false;
    }
    if (depth_ == 1) return cursor.on_entry = false;
    ++path[level].position;
    for (; level + 1 < depth_; ++level) {
      const std::uint32_t child = child_of(node(path[level].block, level), path[level].position);
      path[level + 1] = {child, 0};
    }
    position = 0;
  }
  if (cursor.ordinal >= 0) ++cursor.ordinal;
  return true;
}

bool NdxIndex::previous(Cursor& cursor) {
  if (cursor.fed) leave_feed(cursor);
  if (!cursor.on_entry || cursor.version != version_) return cursor.on_entry = false;
  auto& path = cursor.path;
  int position = --path.back().position;
  while (position < 0) {
    // Up to the nearest level with a child to the left, then down its right edge.
    std::size_t level = depth_ - 1;
    while (level > 0) {
      --level;
      if (path[level].position > 0) break;
      if (level == 0) return cursor.on_entry = false;
    }
    if (depth_ == 1) return cursor.on_entry = false;
    --path[level].position;
    for (; level + 1 < depth_; ++level) {
      const std::uint32_t child = child_of(node(path[level].block, level), path[level].position);
      const int count = static_cast<int>(count_of(node(child, level + 1).data()));
      path[level + 1] = {child, level + 2 == depth_ ? count - 1 : count};
    }
    position = path.back().position;
  }
  if (cursor.ordinal > 0) --cursor.ordinal;
  return true;
}

std::uint32_t NdxIndex::record_number(const Cursor& cursor) {
  if (cursor.fed) {
    assert(on_feed(cursor));
    return decode_le32(feeding_->entry);
  }
  const Block& bytes = node(cursor.path.back().block, depth_ - 1);
  return decode_le32(
      &bytes[kCountSize + static_cast<std::size_t>(cursor.path.back().position) * entry_size_ + 4]);
}

std::size_t NdxIndex::following_records(const Cursor& cursor, std::span<std::uint32_t> out) {
  if (cursor.fed) return 0;  // the feed holds the records themselves
  const Block& bytes = node(cursor.path.back().block, depth_ - 1);
  const auto count = static_cast<std::size_t>(count_of(bytes.data()));
  std::size_t found = 0;
  for (auto at = static_cast<std::size_t>(cursor.path.back().position) + 1; at < count && found < out.size();
       ++at) {
    out[found++] = decode_le32(&bytes[kCountSize + at * entry_size_ + 4]);
  }
  return found;
}

Key NdxIndex::key(const Cursor& cursor) {
  if (cursor.fed) {
    assert(on_feed(cursor));
    return key_of(fed_record());
  }
  const Block& bytes = node(cursor.path.back().block, depth_ - 1);
  const auto* start =
      &bytes[kCountSize + static_cast<std::size_t>(cursor.path.back().position) * entry_size_ + 8];
  Key key;
  key.length = key_length_;
  std::copy_n(start, key_length_, key.bytes.begin());
  return key;
}

bool NdxIndex::tree_empty() { return depth_ == 1 && count_of(node(root_, 0).data()) == 0; }

void NdxIndex::prepare_add() {
  if (unique_) return;
  if (feeding_ != nullptr) finish_feeding();
  if (bulk_ == nullptr && batch_ == nullptr) start_gathering();
  if (bulk_ != nullptr) {
    bulk_->prepare();
  } else {
    batch_->prepare();
  }
}

// An empty tree gathers every entry, with a copy of its record, for its
// bottom-up build; a tree that holds entries a batch of them, as many as
// the batch's bytes allow: 16 each for keys of up to 12 bytes, which sort
// whole as numbers, and their own bytes besides for longer keys.
void NdxIndex::start_gathering() {
  if (tree_empty()) {
    bulk_ = std::make_unique<BulkBuild>(entry_layout(true), folder());
    gathered_records_stale_ = false;
    return;
  }
  const std::size_t entry_bytes = 16 + (numeric_ || key_length_ <= 12 ? 0 : 4 + key_length_);
  batch_ = std::make_unique<SortedRun>(entry_layout(false), (kBatchBytes + entry_bytes - 1) / entry_bytes);
}

void NdxIndex::add(std::span<const unsigned char> record, std::uint32_t record_number) {
  if (unique_) {
    insert_now(key_of(record), record_number);
    return;
  }
  if (bulk_ != nullptr) {
    fill_entry(bulk_->add(), bulk_->layout(), record, record_number);
    return;
  }
  fill_entry(batch_->add(), batch_->layout(), record, record_number);
  if (batch_->full()) put_gathered_in();
}

// A gathered entry: the record number, then the key in its order form
// (a text key as it is stored, which within a copy of the record is found
// there), then the copy of the record when the layout asks for one.
EntryLayout NdxIndex::entry_layout(bool with_record) const {
  EntryLayout layout;
  layout.key_length = key_length_;
  layout.record_length = with_record ? record_length_ : 0;
  if (with_record && !numeric_) {
    layout.record_offset = kRecordNumberSize;
    layout.key_offset = kRecordNumberSize + static_cast<std::size_t>(key_field_.offset);
    layout.size = kRecordNumberSize + record_length_;
  } else {
    layout.key_offset = kRecordNumberSize;
    layout.record_offset = kRecordNumberSize + key_length_;
    layout.size = layout.record_offset + layout.record_length;
  }
  return layout;
}

void NdxIndex::fill_entry(unsigned char* entry, const EntryLayout& layout,
                          std::span<const unsigned char> record, std::uint32_t record_number) const {
  encode_le32(entry, record_number);
  if (layout.record_length > 0) std::memcpy(entry + layout.record_offset, record.data(), layout.record_length);
  if (numeric_) {
    put_order_form(key_of(record).data(), entry + layout.key_offset);
  } else if (layout.record_length == 0) {
    std::memcpy(entry + layout.key_offset, &record[static_cast<std::size_t>(key_field_.offset)], key_length_);
  }
}

// The key of a gathered entry as the tree stores it; `room` takes a number's.
const unsigned char* NdxIndex::stored_key(const unsigned char* entry, const EntryLayout& layout, Key& room) const {
  if (!numeric_) return entry + layout.key_offset;
  put_stored_form(entry + layout.key_offset, room.bytes.data());
  return room.bytes.data();
}

std::string NdxIndex::folder() const {
  const auto slash = path_.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path_.substr(0, slash);
}

// The gathered entries are gone afterwards, even when putting them in fails:
// the tree then holds those that went in before the failure.
void NdxIndex::put_gathered_in() {
  if (feeding_ != nullptr) finish_feeding();
  const std::unique_ptr<BulkBuild> bulk = std::move(bulk_);
  const std::unique_ptr<SortedRun> batch = std::move(batch_);
  if (bulk != nullptr && bulk->size() > 0) take_built(build_tree(*bulk, {}));
  if (batch != nullptr) insert_batch(*batch);
}

// Fills the empty tree from the gathered entries in key order. A build whose
// entries did not fit in memory also writes the records in key order, for a
// walk that follows; that copy only saves reads, so a build that cannot
// write it goes on without it, and a build whose records changed after they
// were gathered writes none. A build that feeds a walk (`visit`) writes no
// copy: that walk has each record from the feed, and writing every record
// once more while the walk waits on the build slows the walk that is sure
// to come for walks that may not; those read the data file.
//
// The copy and the tree take their memory before the merge starts: the merge
// gives memory back and takes pages on another thread, and a new mapping
// here would wait for that to end.
NdxIndex::BuiltTree NdxIndex::build_tree(BulkBuild& bulk, const EntryVisitor& visit) {
  BuiltTree built;
  std::unique_ptr<RecordStream>& stream = built.stream;
  if (bulk.put_aside() && !visit && !gathered_records_stale_) stream = start_stream();
  TreeBuilder tree(cache_, {key_length_, entry_size_, max_keys_}, bulk.size(), root_, block_count_, path_);
  bulk.start_merge();
  const EntryLayout& layout = bulk.layout();
  Key key_room;
  [[maybe_unused]] Key previous;
  for (const unsigned char* entry = bulk.next(); entry != nullptr; entry = bulk.next()) {
    const unsigned char* key = stored_key(entry, layout, key_room);
    const std::uint32_t record_number = decode_le32(entry);
    assert(previous.length == 0 || compare(previous.data(), key, key_length_) <= 0);
#ifndef NDEBUG
    previous.length = key_length_;
    std::copy_n(key, key_length_, previous.bytes.begin());
#endif
    tree.add(key, record_number);
    if (stream != nullptr) append_to_stream(stream, record_number, entry + layout.record_offset);
    if (visit) visit(record_number, entry + layout.record_offset);
  }
  built.shape = tree.finish();
  if (stream != nullptr) finish_stream(stream);
  return built;
}

void NdxIndex::take_built(BuiltTree built) {
  root_ = built.shape.root;
  block_count_ = built.shape.block_count;
  depth_ = built.shape.depth;
  header_dirty_ = true;
  last_insert_ = {};
  ++version_;
  stream_ = std::move(built.stream);
  stream_version_ = version_;
}

std::unique_ptr<RecordStream> NdxIndex::start_stream() const {
  try {
    return RecordStream::create(folder(), record_length_, limits().stream_bytes);
  } catch (const Failure&) {
    return nullptr;
  }
}

void NdxIndex::append_to_stream(std::unique_ptr<RecordStream>& stream, std::uint32_t record_number,
                                const unsigned char* record) {
  try {
    stream->append(record_number, record);
  } catch (const Failure&) {
    stream.reset();
  }
}

void NdxIndex::finish_stream(std::unique_ptr<RecordStream>& stream) {
  try {
    stream->finish();
  } catch (const Failure&) {
    stream.reset();
  }
}

void NdxIndex::insert_batch(SortedRun& batch) {
  batch.sort();
  Key key_room;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const unsigned char* entry = batch.entry(i);
    insert_now({stored_key(entry, batch.layout(), key_room), key_length_}, decode_le32(entry));
  }
}

bool NdxIndex::streamed_record(const Cursor& cursor, std::uint32_t record_number,
                               std::span<unsigned char> record) {
  if (cursor.fed) {
    if (!on_feed(cursor) || decode_le32(feeding_->entry) != record_number) return false;
    const std::span<const unsigned char> fed = fed_record();
    std::copy(fed.begin(), fed.end(), record.begin());
    return true;
  }
  if (stream_ == nullptr || cursor.ordinal < 0 || cursor.version != stream_version_ ||
      version_ != stream_version_) {
    return false;
  }
  return stream_->read(static_cast<std::uint64_t>(cursor.ordinal), record_number, record);
}

void NdxIndex::drop_stream() {
  if (feeding_ != nullptr) finish_feeding();
  stream_.reset();
  if (bulk_ != nullptr) gathered_records_stale_ = true;
}

void NdxIndex::wait_for_worker() {
  if (bulk_ != nullptr) bulk_->wait();
  if (feeding_ != nullptr) feeding_->feed.let_go();
}

// Starts the build on a worker, which shows the walk every entry through
// the feed. False where no thread can be had: the build is then made here.
bool NdxIndex::start_feeding() {
  auto feeding = std::make_unique<Feeding>(record_length_);
  feeding->bulk = std::move(bulk_);
  Feeding& running = *feeding;
  const auto hand_on = [this, &running](std::uint32_t record_number, const unsigned char* record) {
    unsigned char* slot = running.feed.room();
    encode_le32(slot, record_number);
    std::memcpy(slot + kRecordNumberSize, record, record_length_);
  };
  const auto produce = [this, &running, hand_on] { running.built = build_tree(*running.bulk, hand_on); };
  try {
    running.feed.start(produce);
  } catch (const std::system_error&) {
    bulk_ = std::move(feeding->bulk);
    return false;
  }
  feeding_ = std::move(feeding);
  ++version_;  // the tree is being rebuilt: no cursor of before holds
  return true;
}

bool NdxIndex::first_fed(Cursor& cursor) {
  cursor.path.clear();
  cursor.version = version_;
  cursor.fed = true;
  cursor.on_entry = true;
  cursor.rightmost = false;
  cursor.ordinal = -1;
  return next_fed(cursor);
}

// The feed's next entry. A walk that the feed let go of (a wait for the
// worker) goes on from its entry in the finished tree; its last entry
// finishes the build, and takes the worker's outcome.
bool NdxIndex::next_fed(Cursor& cursor) {
  if (!cursor.on_entry || !on_feed(cursor)) return cursor.on_entry = false;
  const unsigned char* entry = feeding_->feed.next();
  if (entry == nullptr && !feeding_->feed.ended()) {
    leave_feed(cursor);
    return next(cursor);
  }
  if (entry == nullptr) {
    cursor.on_entry = false;
    finish_feeding();
    return false;
  }
  feeding_->entry = entry;
  ++cursor.ordinal;
  return true;
}

// A cursor is on the feed while the build that started it runs; the walk
// that started it is its only cursor there.
bool NdxIndex::on_feed(const Cursor& cursor) const {
  return cursor.fed && feeding_ != nullptr && cursor.version == version_;
}

std::span<const unsigned char> NdxIndex::fed_record() const {
  return {feeding_->entry + kRecordNumberSize, record_length_};
}

// Waits for the build and takes what it made, or its failure: the tree is
// then as empty as it was. Cursors on the feed no longer hold.
void NdxIndex::finish_feeding() {
  const std::unique_ptr<Feeding> feeding = std::move(feeding_);
  ++version_;
  feeding->feed.let_go();
  feeding->feed.take_outcome();
  take_built(std::move(feeding->built));
}

// Finishes the build and puts a cursor that was on the feed on the same
// entry of the tree, at the same place in key order.
void NdxIndex::leave_feed(Cursor& cursor) {
  if (!cursor.on_entry || !on_feed(cursor)) {
    if (feeding_ != nullptr) finish_feeding();
    cursor.on_entry = false;
    return;
  }
  const std::uint32_t record_number = decode_le32(feeding_->entry);
  const Key key = key_of(fed_record());
  const std::int64_t ordinal = cursor.ordinal;
  finish_feeding();
  if (find(key, record_number, cursor)) cursor.ordinal = ordinal;
}

void NdxIndex::insert_now(std::span<const unsigned char> key, std::uint32_t record_number) {
  descend(insert_cursor_, key, key_length_, true);
  Entry entry{};
  encode_le32(&entry[4], record_number);
  std::copy_n(key.begin(), key_length_, &entry[8]);
  insert_up(insert_cursor_, entry);
  ++version_;
  stream_.reset();  // no longer the records in key order
}

// Puts `entry` into the block at the cursor's deepest level and splits full
// blocks on the way up. A split moves the lower half into a new block and
// hands its largest key up as the new entry of the parent, whose old entry
// keeps pointing at the upper half.
void NdxIndex::insert_up(Cursor& cursor, Entry entry) {
  for (std::size_t level = depth_; level-- > 0;) {
    const auto [block, position] = cursor.path[level];
    const bool leaf = level + 1 == depth_;
    const int count = static_cast<int>(count_of(cache_.read(block).data()));
    const int total = count + 1;
    // The entries from `position` on move up one place; in an interior
    // block the last child pointer moves with them.
    const std::size_t moved = static_cast<std::size_t>(count - position) * entry_size_ + (leaf ? 0 : 4);
    const std::size_t at = kCountSize + static_cast<std::size_t>(position) * entry_size_;
    if (total <= max_keys_) {
      Block& target = cache_.change(block);
      std::memmove(&target[at + entry_size_], &target[at], moved);
      std::copy_n(entry.begin(), entry_size_, &target[at]);
      encode_le32(target.data(), static_cast<std::uint32_t>(total));
      check_block(target.data(), leaf);
      last_insert_[depth_ - 1 - level] = {block, position};
      return;
    }
    const Block& bytes = cache_.read(block);
    std::copy(bytes.begin(), bytes.end(), scratch_.begin());
    std::fill(scratch_.begin() + kBlockSize, scratch_.end(), 0);
    std::memmove(&scratch_[at + entry_size_], &scratch_[at], moved);
    std::copy_n(entry.begin(), entry_size_, &scratch_[at]);
    // Appending at the end of the tree fills the lower block. Entries that
    // come one after another into one place (a run of equal keys, a batch in
    // key order) leave the block there with what came before them, at least
    // half of it; anything else splits in half.
    const bool at_end = cursor.rightmost && leaf && position == count;
    Cursor::Step& last = last_insert_[depth_ - 1 - level];
    const bool in_sequence = last.block == block && last.position == position - 1;
    // An interior block keeps at least one key in its upper half.
    const int most_lower = leaf ? total - 1 : total - 2;
    int lower = total / 2;
    if (at_end) lower = total - 1;
    if (!at_end && in_sequence) lower = std::min(most_lower, std::max(position + 1, total / 2));
    entry = split(block, total, lower, leaf);
    const int upper_first = leaf ? lower : lower + 1;
    if (position < lower) {
      last = {decode_le32(entry.data()), position};
    } else if (position >= upper_first) {
      last = {block, position - upper_first};
    } else {
      last = {0, -2};  // it went up as the parent's new entry
    }
  }
  // The root itself was split: a new root above the two halves.
  const std::uint32_t new_root = new_block();
  Block& root = cache_.fresh(new_root);
  encode_le32(root.data(), 1);
  std::copy_n(entry.begin(), entry_size_, &root[kCountSize]);
  encode_le32(&root[kCountSize + entry_size_], root_);
  root_ = new_root;
  ++depth_;
}

// Splits `total` keys of `scratch` (block `block`): the first `lower` go to a
// new block, the rest stay. Returns the parent's entry for the new block.
NdxIndex::Entry NdxIndex::split(std::uint32_t block, int total, int lower, bool leaf) {
  const auto entry_at = [&](int i) { return &scratch_[kCountSize + static_cast<std::size_t>(i) * entry_size_]; };
  Entry up{};
  // In an interior block the key of entry `lower` goes up and its child
  // becomes the lower block's last child.
  const int upper_first = leaf ? lower : lower + 1;
  const int up_index = leaf ? lower - 1 : lower;
  std::copy(entry_at(up_index) + 8, entry_at(up_index) + entry_size_, &up[8]);
  const std::uint32_t lower_block = new_block();
  encode_le32(&up[0], lower_block);
  {
    Block& target = cache_.fresh(lower_block);
    encode_le32(target.data(), static_cast<std::uint32_t>(lower));
    std::copy(entry_at(0), entry_at(lower), &target[kCountSize]);
    if (!leaf) std::copy(entry_at(lower), entry_at(lower) + 4, &target[kCountSize + static_cast<std::size_t>(lower) * entry_size_]);
    check_block(target.data(), leaf);
  }
  // The key that goes up bounds the lower block from above and the upper
  // one from below.
  assert(compare(entry_at(lower - 1) + 8, &up[8], key_length_) <= 0);
  assert(compare(&up[8], entry_at(upper_first) + 8, key_length_) <= 0);
  Block& target = cache_.change(block);
  target.fill(0);
  const int upper = total - upper_first;
  encode_le32(target.data(), static_cast<std::uint32_t>(upper));
  std::copy(entry_at(upper_first), entry_at(total), &target[kCountSize]);
  if (!leaf) std::copy(entry_at(total), entry_at(total) + 4, &target[kCountSize + static_cast<std::size_t>(upper) * entry_size_]);
  check_block(target.data(), leaf);
  return up;
}

std::uint32_t NdxIndex::new_block() {
  if (block_count_ == UINT32_MAX) fail(Error::kDataFull, path_);
  header_dirty_ = true;
  return block_count_++;
}

void NdxIndex::flush() {
  settle();
  if (header_dirty_) {
    Block& header = cache_.change(0);
    encode_le32(&header[0], root_);
    encode_le32(&header[4], block_count_);
    header_dirty_ = false;
  }
  cache_.flush();
}

// Debug builds check each block the tree changes: no more keys than a block
// holds, and the keys in ascending order.
void NdxIndex::check_block([[maybe_unused]] const unsigned char* block, [[maybe_unused]] bool leaf) const {
#ifndef NDEBUG
  const auto count = static_cast<int>(count_of(block));
  assert(count <= max_keys_ && (leaf || count >= 0));
  for (int i = 1; i < count; ++i) {
    const unsigned char* before = block + kCountSize + static_cast<std::size_t>(i - 1) * entry_size_ + 8;
    assert(compare(before, before + entry_size_, key_length_) <= 0);
  }
#endif
}

}  // namespace xbase
