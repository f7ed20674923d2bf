// Index file format (dBASE III .NDX, see the xBase formats note):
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
#include <cctype>
#include <cerrno>
#include <cstring>

#include "util/little_endian.h"
#include "xbase/errors.h"

namespace xbase {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kExpressionOffset = 24;
constexpr std::size_t kMaxDepth = 40;  // far beyond any real tree: deeper means a cycle
constexpr std::size_t kPendingBytes = 1 << 20;
// Gathered at most for a tree built bottom-up: 16 bytes an entry of a short
// key (6 million of them), 60 or more for a longer key, which holds its bytes
// aside as well.
constexpr std::size_t kBuildShortBytes = 96 << 20;
constexpr std::size_t kBuildLongBytes = 32 << 20;

std::size_t entry_size_for(std::size_t key_length) { return (8 + key_length + 3) / 4 * 4; }

std::uint32_t count_of(const unsigned char* bytes) { return decode_le32(bytes); }

// `count` bytes from `bytes` on as a big-endian number, which orders as the
// bytes do; those from `have` on count as zeros.
std::uint64_t big_endian(const unsigned char* bytes, std::size_t count, std::size_t have) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | (i < have ? bytes[i] : 0);
  return value;
}

}  // namespace

NdxIndex::NdxIndex(std::string path, std::unique_ptr<File> file, const Field& key_field,
                   std::size_t cache_blocks)
    : path_(std::move(path)), file_(std::move(file)), cache_(*file_, path_, cache_blocks),
      key_field_(key_field) {}

NdxIndex::~NdxIndex() {
  try {
    flush();
  } catch (const Failure&) {
    // The owner flushes explicitly to hear of failures.
  }
}

std::unique_ptr<NdxIndex> NdxIndex::create(const std::string& path, CreateMode mode,
                                           const Field& key_field, bool unique,
                                           std::size_t cache_blocks) {
  if (!key_field.kind->indexable) fail(Error::kKeyExpression, path, 0, key_field.name);
  const bool numeric = key_field.kind->numeric_key;
  const std::size_t key_length = numeric ? 8 : static_cast<std::size_t>(key_field.width);
  if (key_length > kMaxKeyLength) fail(Error::kKeyTooLong, path, 0, key_field.name);
  std::unique_ptr<File> file;
  if (const int error = file_system().create(path, mode, file); error != 0) {
    fail(error == EEXIST ? Error::kExists : Error::kCreate, path, error);
  }
  std::unique_ptr<NdxIndex> index(new NdxIndex(path, std::move(file), key_field, cache_blocks));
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
      new NdxIndex(path, std::move(file), data.fields().front(), cache_blocks));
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
  if (block_count_ < 2 || block_count_ > blocks_in_file || root_ < 1 || root_ >= block_count_) {
    fail(Error::kIndexDamaged, path_, 0, "root or block count");
  }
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
  apply_pending();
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

bool NdxIndex::first(Cursor& cursor) { return descend_edge(cursor, false); }
bool NdxIndex::last(Cursor& cursor) { return descend_edge(cursor, true); }

bool NdxIndex::descend_edge(Cursor& cursor, bool to_last) {
  apply_pending();
  cursor.path.clear();
  cursor.version = version_;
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
  return to_last ? previous(cursor) : next(cursor);
}

bool NdxIndex::next(Cursor& cursor) {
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
  return true;
}

bool NdxIndex::previous(Cursor& cursor) {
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
  return true;
}

std::uint32_t NdxIndex::record_number(const Cursor& cursor) {
  const Block& bytes = node(cursor.path.back().block, depth_ - 1);
  return decode_le32(
      &bytes[kCountSize + static_cast<std::size_t>(cursor.path.back().position) * entry_size_ + 4]);
}

std::size_t NdxIndex::following_records(const Cursor& cursor, std::span<std::uint32_t> out) {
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
  const Block& bytes = node(cursor.path.back().block, depth_ - 1);
  const auto* start =
      &bytes[kCountSize + static_cast<std::size_t>(cursor.path.back().position) * entry_size_ + 8];
  Key key;
  key.length = key_length_;
  std::copy_n(start, key_length_, key.bytes.begin());
  return key;
}

void NdxIndex::insert(std::span<const unsigned char> key, std::uint32_t record_number) {
  if (unique_) {
    insert_now(key, record_number);
    return;
  }
  if (short_keys()) {
    gathered_.push_back(gather(key, record_number));
  } else {
    gathered_.push_back(gather(key, static_cast<std::uint32_t>(pending_.size())));
    unsigned char number[4];
    encode_le32(number, record_number);
    pending_.insert(pending_.end(), number, number + 4);
    pending_.insert(pending_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(key_length_));
  }
  // An empty tree is built bottom-up from all it gathers, so it gathers more.
  const std::size_t bytes = gathered_.size() * sizeof(Gathered) + pending_.size();
  const std::size_t build_bytes = short_keys() ? kBuildShortBytes : kBuildLongBytes;
  if (bytes >= kPendingBytes && (bytes >= build_bytes || !tree_empty())) apply_pending();
}

// The first eight bytes of a key as a number that orders as the key does:
// big-endian text, or a double's bits with negative numbers turned round.
std::uint64_t NdxIndex::order_prefix(const unsigned char* key) const {
  if (numeric_) {
    std::uint64_t bits = 0;
    const double value = decode_le_double(key);
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  }
  return big_endian(key, 8, key_length_);
}

NdxIndex::Gathered NdxIndex::gather(std::span<const unsigned char> key, std::uint32_t ref) const {
  const std::size_t after_prefix = numeric_ || key_length_ < 8 ? 0 : key_length_ - 8;
  return {order_prefix(key.data()), static_cast<std::uint32_t>(big_endian(key.data() + 8, 4, after_prefix)),
          ref};
}

// Into key order; equal keys in record order (for longer keys the order of
// arrival, which is record order for appends).
void NdxIndex::sort_gathered() {
  const std::size_t rest = short_keys() ? 0 : key_length_ - 12;  // key bytes from the 13th on
  std::sort(gathered_.begin(), gathered_.end(), [&](const Gathered& a, const Gathered& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.next != b.next) return a.next < b.next;
    if (rest > 0) {
      const int order_of_rest = std::memcmp(&pending_[a.ref + 16], &pending_[b.ref + 16], rest);
      if (order_of_rest != 0) return order_of_rest < 0;
    }
    return a.ref < b.ref;
  });
}

// Writes the key of a gathered entry, key_length_ bytes, to `out`.
void NdxIndex::put_gathered_key(const Gathered& entry, unsigned char* out) const {
  if (!short_keys()) {
    std::copy_n(&pending_[entry.ref + 4], key_length_, out);
  } else if (numeric_) {
    // order_prefix() turned round: positive numbers have the top bit set.
    const std::uint64_t bits = (entry.prefix >> 63) != 0 ? entry.prefix & ~(std::uint64_t{1} << 63) : ~entry.prefix;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    encode_le_double(out, value);
  } else {
    for (std::size_t i = 0; i < key_length_; ++i) {
      out[i] = static_cast<unsigned char>(i < 8 ? entry.prefix >> (56 - 8 * i) : entry.next >> (88 - 8 * i));
    }
  }
}

Key NdxIndex::gathered_key(const Gathered& entry) const {
  Key key;
  key.length = key_length_;
  put_gathered_key(entry, key.bytes.data());
  return key;
}

std::uint32_t NdxIndex::gathered_record(const Gathered& entry) const {
  return short_keys() ? entry.ref : decode_le32(&pending_[entry.ref]);
}

bool NdxIndex::tree_empty() { return depth_ == 1 && count_of(node(root_, 0).data()) == 0; }

void NdxIndex::apply_pending() {
  if (gathered_.empty()) return;
  // The gathered entries are gone afterwards, even when putting them in fails.
  struct Drop {
    NdxIndex& index;
    ~Drop() {
      std::vector<Gathered>().swap(index.gathered_);
      std::vector<unsigned char>().swap(index.pending_);
    }
  } drop{*this};
  sort_gathered();
  if (tree_empty()) {
    build();
  } else {
    for (const Gathered& entry : gathered_) insert_now(gathered_key(entry), gathered_record(entry));
  }
}

namespace {

// The size of piece `i` when `total` things are cut into `pieces` pieces
// as evenly as they go.
std::size_t piece_size(std::size_t total, std::size_t pieces, std::size_t i) {
  return total / pieces + (i < total % pieces ? 1 : 0);
}

}  // namespace

// Fills the empty tree from sorted entries bottom-up: the leaves in key
// order, then each level over the one below it, up to a single root. Every
// block is written once, where inserting would descend for every entry.
void NdxIndex::build() {
  std::vector<Built> level = build_leaves();
  std::size_t depth = 1;
  while (level.size() > 1) {
    level = build_parents(level);
    ++depth;
  }
  root_ = level.front().block;
  depth_ = depth;
  header_dirty_ = true;
  last_insert_ = {};
  ++version_;
}

// Leaves as full as the entries allow; the empty root leaf becomes the first.
std::vector<NdxIndex::Built> NdxIndex::build_leaves() {
  const auto most = static_cast<std::size_t>(max_keys_);
  const std::size_t leaves = (gathered_.size() + most - 1) / most;
  std::vector<Built> built;
  built.reserve(leaves);
  std::size_t next = 0;
  for (std::size_t i = 0; i < leaves; ++i) {
    const std::size_t count = piece_size(gathered_.size(), leaves, i);
    const std::uint32_t number = i == 0 ? root_ : new_block();
    Block& leaf = cache_.fresh(number);
    encode_le32(leaf.data(), static_cast<std::uint32_t>(count));
    for (std::size_t j = 0; j < count; ++j) {
      unsigned char* entry = &leaf[kCountSize + j * entry_size_];
      encode_le32(entry + 4, gathered_record(gathered_[next + j]));
      put_gathered_key(gathered_[next + j], entry + 8);
    }
    next += count;
    built.push_back({number, gathered_[next - 1]});
  }
  return built;
}

// One level of interior blocks over `children`, each block taking its share
// of them: an entry per child with the child's largest key, the last child
// after the entries.
std::vector<NdxIndex::Built> NdxIndex::build_parents(std::span<const Built> children) {
  const auto most = static_cast<std::size_t>(max_keys_) + 1;
  const std::size_t blocks = (children.size() + most - 1) / most;
  std::vector<Built> built;
  built.reserve(blocks);
  std::size_t next = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t count = piece_size(children.size(), blocks, i);
    const std::uint32_t number = new_block();
    Block& parent = cache_.fresh(number);
    encode_le32(parent.data(), static_cast<std::uint32_t>(count - 1));
    for (std::size_t j = 0; j < count; ++j) {
      unsigned char* entry = &parent[kCountSize + j * entry_size_];
      encode_le32(entry, children[next + j].block);
      if (j + 1 < count) put_gathered_key(children[next + j].largest, entry + 8);
    }
    next += count;
    built.push_back({number, children[next - 1].largest});
  }
  return built;
}

void NdxIndex::insert_now(std::span<const unsigned char> key, std::uint32_t record_number) {
  descend(insert_cursor_, key, key_length_, true);
  Entry entry{};
  encode_le32(&entry[4], record_number);
  std::copy_n(key.begin(), key_length_, &entry[8]);
  insert_up(insert_cursor_, entry);
  ++version_;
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
  }
  Block& target = cache_.change(block);
  target.fill(0);
  const int upper = total - upper_first;
  encode_le32(target.data(), static_cast<std::uint32_t>(upper));
  std::copy(entry_at(upper_first), entry_at(total), &target[kCountSize]);
  if (!leaf) std::copy(entry_at(total), entry_at(total) + 4, &target[kCountSize + static_cast<std::size_t>(upper) * entry_size_]);
  return up;
}

void NdxIndex::insert_in_order(std::span<const unsigned char> key, std::uint32_t record_number) {
  apply_pending();
  Cursor& cursor = insert_cursor_;
  bool on_entry = seek(key, key_length_, cursor);
  while (on_entry && compare(this->key(cursor).data(), key.data(), key_length_) == 0 &&
         this->record_number(cursor) < record_number) {
    on_entry = next(cursor);
  }
  if (!on_entry) {
    insert_now(key, record_number);  // after every entry
    return;
  }
  // Before the first entry that follows it; the bounds above stay true.
  cursor.rightmost = false;
  Entry entry{};
  encode_le32(&entry[4], record_number);
  std::copy_n(key.begin(), key_length_, &entry[8]);
  insert_up(cursor, entry);
  ++version_;
}

bool NdxIndex::remove(std::span<const unsigned char> key, std::uint32_t record_number) {
  apply_pending();
  if (!find(key, record_number, insert_cursor_)) return false;
  const std::size_t level = take_out(insert_cursor_);
  if (level > 0) renew_maxima(insert_cursor_, level);
  collapse_root();
  ++version_;
  return true;
}

// Takes the cursor's entry out of its leaf. A block left empty leaves its
// parent in turn (its blocks stay in the file, unused). Returns the level
// where the removal stopped.
std::size_t NdxIndex::take_out(const Cursor& cursor) {
  for (std::size_t level = depth_; level-- > 0;) {
    const auto [block, position] = cursor.path[level];
    const bool leaf = level + 1 == depth_;
    Block& bytes = cache_.change(block);
    const int count = static_cast<int>(count_of(bytes.data()));
    const std::size_t at = kCountSize + static_cast<std::size_t>(position) * entry_size_;
    if (leaf || position < count) {
      // The entries after it move down one place (an interior block's last
      // child pointer with them).
      const std::size_t moved = static_cast<std::size_t>(count - position - 1) * entry_size_ + (leaf ? 0 : 4);
      std::memmove(&bytes[at], &bytes[at + entry_size_], moved);
    }
    // The last child taken out: the child before it becomes the last, its
    // key no longer needed. Either way the block ends one entry shorter.
    const std::size_t end = kCountSize + static_cast<std::size_t>(count - 1) * entry_size_ + (leaf ? 0 : 4);
    if (count > 0) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(), 0);
    const bool emptied = leaf ? count == 1 : count == 0;
    if (count > 0) encode_le32(bytes.data(), static_cast<std::uint32_t>(count - 1));
    if (!emptied) return level;
    if (level == 0) {
      // Nothing is left at all: the root becomes an empty leaf.
      bytes.fill(0);
      depth_ = 1;
      return 0;
    }
  }
  return 0;
}

// Above the block where a removal stopped, the key that bounds it may have
// been its largest: write the subtree's new largest key where it is kept.
void NdxIndex::renew_maxima(const Cursor& cursor, std::size_t level) {
  while (level-- > 0) {
    const auto [block, position] = cursor.path[level];
    const int count = static_cast<int>(count_of(node(block, level).data()));
    if (position > count) return;
    if (position < count) {
      const Key largest = subtree_largest(child_of(node(block, level), position), level + 1);
      Block& bytes = cache_.change(block);
      std::copy_n(largest.bytes.begin(), key_length_,
                  &bytes[kCountSize + static_cast<std::size_t>(position) * entry_size_ + 8]);
      return;
    }
  }
}

Key NdxIndex::subtree_largest(std::uint32_t block, std::size_t level) {
  for (; level + 1 < depth_; ++level) {
    const Block& bytes = node(block, level);
    block = child_of(bytes, static_cast<int>(count_of(bytes.data())));
  }
  Cursor last_entry;
  last_entry.path.assign(depth_, {0, 0});
  const int count = static_cast<int>(count_of(node(block, level).data()));
  last_entry.path.back() = {block, count - 1};
  return count > 0 ? key(last_entry) : Key{};
}

// A root with a single child gives way to it.
void NdxIndex::collapse_root() {
  while (depth_ > 1) {
    const Block& root = node(root_, 0);
    if (count_of(root.data()) != 0) return;
    root_ = child_of(root, 0);
    --depth_;
    header_dirty_ = true;
  }
}

std::uint32_t NdxIndex::new_block() {
  if (block_count_ == UINT32_MAX) fail(Error::kDataFull, path_);
  header_dirty_ = true;
  return block_count_++;
}

void NdxIndex::flush() {
  apply_pending();
  if (header_dirty_) {
    Block& header = cache_.change(0);
    encode_le32(&header[0], root_);
    encode_le32(&header[4], block_count_);
    header_dirty_ = false;
  }
  cache_.flush();
}

}  // namespace xbase
