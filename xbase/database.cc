// The moves of one open database over its records, in record order or in
// the order of its selected index, and the appends that keep every index.
#include "xbase/database.h"

#include <algorithm>
#include <array>

#include "xbase/errors.h"

namespace xbase {

Database::Database(std::unique_ptr<DataFile> data, FileId id)
    : data_(std::move(data)), id_(id), record_(data_->record_length(), ' ') {
  top();
}

void Database::detach(NdxIndex* index) {
  std::erase(indexes_, index);
  if (selected_ == index) selected_ = nullptr;
  if (cursor_index_ == index) cursor_index_ = nullptr;
}

void Database::blank() {
  std::fill(record_.begin(), record_.end(), static_cast<unsigned char>(' '));
  on_record_ = false;
  record_number_ = 0;
}

void Database::load(std::uint32_t record_number) {
  data_->read(record_number, record_);
  record_number_ = record_number;
  on_record_ = true;
}

// The record of the cursor's entry; an entry naming no record is damage.
void Database::load_entry(NdxIndex& index) {
  const std::uint32_t record_number = index.record_number(cursor_);
  if (record_number < 1 || record_number > data_->record_count()) {
    fail(Error::kIndexDamaged, index.path(), 0,
         "record number " + std::to_string(record_number) + " not in the data file");
  }
  cursor_index_ = &index;
  if (index.streamed_record(cursor_, record_number, record_)) {
    record_number_ = record_number;
    on_record_ = true;
    return;
  }
  load(record_number);
  // A walk in key order reads records all over the file: start fetching the
  // next few while this one is used.
  std::array<std::uint32_t, 4> following{};
  const std::size_t count = index.following_records(cursor_, following);
  for (std::size_t i = 0; i < count; ++i) data_->prefetch(following[i]);
}

int Database::go(std::int64_t record_number) {
  cursor_index_ = nullptr;
  if (record_number < 1 || record_number > data_->record_count()) {
    blank();
    return kReadPartial;
  }
  load(static_cast<std::uint32_t>(record_number));
  return kReadFound;
}

int Database::top() {
  if (selected_ == nullptr) return go(1) == kReadFound ? kReadFound : kReadEnd;
  if (!selected_->first(cursor_)) {
    blank();
    return kReadEnd;
  }
  load_entry(*selected_);
  return kReadFound;
}

int Database::bottom() {
  if (selected_ == nullptr) return go(data_->record_count()) == kReadFound ? kReadFound : kReadEnd;
  if (!selected_->last(cursor_)) {
    blank();
    return kReadEnd;
  }
  load_entry(*selected_);
  return kReadFound;
}

int Database::seek(std::span<const unsigned char> key, std::size_t compare_length) {
  NdxIndex& index = *selected_;
  if (!index.seek(key, compare_length, cursor_)) {
    blank();
    return kReadEnd;
  }
  const Key found = index.key(cursor_);
  load_entry(index);
  if (index.compare(found.data(), key.data(), compare_length) != 0) return kReadGreater;
  return compare_length < index.key_length() ? kReadPartial : kReadFound;
}

int Database::skip(std::int64_t count) {
  if (count == 0) {
    if (!on_record_) return kReadEnd;
    load(record_number_);
    return kReadFound;
  }
  return selected_ == nullptr ? skip_records(count) : skip_entries(*selected_, count);
}

int Database::skip_records(std::int64_t count) {
  const std::int64_t records = data_->record_count();
  const std::int64_t from = on_record_ ? record_number_ : records + 1;
  const std::int64_t target = from + count;
  if (target > records || records == 0) {
    blank();
    return kReadEnd;
  }
  if (target < 1) {
    load(1);
    return kReadPartial;
  }
  load(static_cast<std::uint32_t>(target));
  return kReadFound;
}

// Puts the cursor on the current record's entry when it no longer shows it
// (after a go, an append, or moves in another order). A record the index
// does not hold (a unique index keeps only the first of equal keys) is
// placed by its key: on the first entry above it, or past the last.
Database::Place Database::place_cursor(NdxIndex& index) {
  if (cursor_index_ == &index && index.current(cursor_)) return Place::kOnEntry;
  std::vector<unsigned char> stored(data_->record_length());
  data_->read(record_number_, stored);
  const Key key = index.key_of(stored);
  cursor_index_ = &index;
  if (index.find(key, record_number_, cursor_)) return Place::kOnEntry;
  if (!index.seek(key, index.key_length(), cursor_)) return Place::kPastLast;
  return index.key(cursor_) == key ? Place::kOnEntry : Place::kBeforeEntry;
}

int Database::skip_entries(NdxIndex& index, std::int64_t count) {
  std::int64_t steps = count < 0 ? -count : count;
  const Place place = on_record_ ? place_cursor(index) : Place::kPastLast;
  if (place == Place::kPastLast) {
    if (count >= 0 || !index.last(cursor_)) {
      blank();
      return kReadEnd;
    }
    --steps;  // onto the last entry
  } else if (place == Place::kBeforeEntry && count > 0) {
    --steps;  // onto the entry above the record
  }
  for (; steps > 0; --steps) {
    const bool moved = count > 0 ? index.next(cursor_) : index.previous(cursor_);
    if (moved) continue;
    if (count > 0) {
      blank();
      return kReadEnd;
    }
    index.first(cursor_);
    load_entry(index);
    return kReadPartial;
  }
  load_entry(index);
  return kReadFound;
}

// A new record is always live: the buffer may still carry the mark of the
// record read before it. Every index is asked first, so that a refused key
// or an index that cannot take one more entry stores nothing.
void Database::append() {
  record_[0] = ' ';
  for (NdxIndex* index : indexes_) {
    if (index->unique() && index->contains(index->key_of(record_))) fail(Error::kDuplicateKey, index->path());
  }
  for (NdxIndex* index : indexes_) index->prepare_add();
  const std::uint32_t record_number = data_->append(record_);
  for (NdxIndex* index : indexes_) index->add(record_, record_number);
  record_number_ = record_number;
  on_record_ = true;
  cursor_index_ = nullptr;
}

void Database::mark_deleted() {
  if (!on_record_) fail(Error::kRecordNumber, data_->path(), 0, "no current record");
  std::vector<unsigned char> stored(data_->record_length());
  data_->read(record_number_, stored);
  stored[0] = '*';
  data_->write(record_number_, stored);
  record_[0] = '*';
  // The key-ordered copies of the records no longer hold good.
  for (NdxIndex* index : indexes_) index->drop_stream();
}

void Database::flush() {
  data_->flush();
  for (NdxIndex* index : indexes_) index->flush();
}

}  // namespace xbase
