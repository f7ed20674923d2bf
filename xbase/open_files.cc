// The table of open files and the closing of them, also at the program's
// end.
#include "xbase/open_files.h"

#include <new>

#include "port/console.h"
#include "xbase/errors.h"
#include "xbase/file_access.h"

namespace xbase {
namespace {

// What went wrong in a series of closes, each of which goes on regardless.
struct CloseFailures {
  // Only the earliest Failure is kept; later ones in the same series are dropped.
  std::unique_ptr<Failure> first;
  bool out_of_memory = false;

  // Runs `action`, noting its failure.
  template <typename Action>
  void run(Action action) {
    try {
      action();
    } catch (const Failure& failure) {
      if (!first) first = std::make_unique<Failure>(failure);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }

  // Throws what was noted: running out of memory before any failure.
  void rethrow() const {
    if (out_of_memory) throw std::bad_alloc();
    if (first) throw Failure(*first);
  }
};

// Every file is complete on disk at any end through exit(), as far as the
// memory left allows.
void flush_at_exit() {
  // Catches both kinds of exception that close_all() rethrows, because one that leaves an exit
  // handler ends in std::terminate.
  try {
    open_files().close_all();
  } catch (const Failure& failure) {
    report(failure, "program end");
  } catch (const std::bad_alloc&) {
    out_of_memory("program end");
  }
}

// Takes the lowest empty slot, so the numbers of open files never shift: with slots 0 and 2 in use
// it gives 1, with 0 to 2 all in use it appends slot 3. Appending may move the vector's elements,
// which ends references into it.
template <typename Slot>
std::size_t free_slot(std::vector<Slot>& slots, bool (*is_free)(const Slot&)) {
  std::size_t ref = 0;
  while (ref < slots.size() && !is_free(slots[ref])) ++ref;
  if (ref == slots.size()) slots.emplace_back();
  return ref;
}

}  // namespace

Database& OpenFiles::database(int ref) {
  // The sign is tested before the cast, which would turn -1 into a huge index. The slot of a
  // closed file is refused like a number out of range.
  if (ref < 0 || static_cast<std::size_t>(ref) >= databases_.size() ||
      databases_[static_cast<std::size_t>(ref)] == nullptr) {
    fail(Error::kBadReference, {}, 0, "database " + std::to_string(ref));
  }
  return *databases_[static_cast<std::size_t>(ref)];
}

// The result refers into the table itself, so it holds only until add_index() makes the table
// grow.
OpenIndex& OpenFiles::index(int ref) {
  if (ref < 0 || static_cast<std::size_t>(ref) >= indexes_.size() ||
      indexes_[static_cast<std::size_t>(ref)].index == nullptr) {
    fail(Error::kBadReference, {}, 0, "index " + std::to_string(ref));
  }
  return indexes_[static_cast<std::size_t>(ref)];
}

int OpenFiles::select_other(int ref) {
  // Called for its check alone, as make_current() does not test the range.
  database(ref);
  const int before = current_;
  make_current(ref);
  return before;
}

int OpenFiles::find_database(const FileId& id) const {
  for (std::size_t i = 0; i < databases_.size(); ++i) {
    if (databases_[i] != nullptr && databases_[i]->id() == id) return static_cast<int>(i);
  }
  return -1;
}

int OpenFiles::find_index(const FileId& id) const {
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i].index != nullptr && indexes_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// `index` must not be null, since an emptied slot holds a null pointer and would match.
int OpenFiles::index_ref_of(const NdxIndex* index) const {
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i].index.get() == index) return static_cast<int>(i);
  }
  return -1;
}

int OpenFiles::add_database(std::unique_ptr<DataFile> data, const FileId& id) {
  register_exit_flush();
  auto database = std::make_unique<Database>(std::move(data), id);
  const std::size_t ref = free_slot<std::unique_ptr<Database>>(
      databases_, [](const std::unique_ptr<Database>& slot) { return slot == nullptr; });
  databases_[ref] = std::move(database);
  make_current(static_cast<int>(ref));
  return current_;
}

int OpenFiles::add_index(std::unique_ptr<NdxIndex> index, const FileId& id) {
  Database& owner = current();
  // The slot is found before the owner learns of the index: if growing the table throws, no
  // pointer to a destroyed index stays behind in the database.
  const std::size_t ref = free_slot<OpenIndex>(
      indexes_, [](const OpenIndex& slot) { return slot.index == nullptr; });
  owner.attach(index.get());
  owner.select(index.get());
  indexes_[ref] = {std::move(index), current_, id};
  return static_cast<int>(ref);
}

void OpenFiles::close_index(int ref) {
  OpenIndex& open = index(ref);
  // Moving the index out frees its slot at once, and the local owner destroys it on return, even
  // when the flush throws. It is detached first, so the database is not left with a pointer to it.
  std::unique_ptr<NdxIndex> closing = std::move(open.index);
  database(open.database).detach(closing.get());
  closing->flush();
}

void OpenFiles::close_database(int ref) {
  Database& closing = database(ref);
  CloseFailures failures;
  // Indexes go before their database, because close_index() looks the database up and would fail
  // on an emptied slot.
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i].index != nullptr && indexes_[i].database == ref) {
      failures.run([&] { close_index(static_cast<int>(i)); });
    }
  }
  failures.run([&] { closing.data().flush(); });
  databases_[static_cast<std::size_t>(ref)].reset();
  // The current pointer and field span still refer to the destroyed database, so they are set
  // anew: closing current 1 while 0 and 2 are open selects 0.
  if (current_ == ref) make_current(lowest_open());
  failures.rethrow();
}

void OpenFiles::close_all() {
  CloseFailures failures;
  for (std::size_t i = 0; i < databases_.size(); ++i) {
    // Closed slots are skipped, so a second call, such as the one at exit, finds no database left
    // to close.
    if (databases_[i] != nullptr) failures.run([&] { close_database(static_cast<int>(i)); });
  }
  make_current(-1);
  // The earlier run's files are gone by the time the work files are.
  settle_replaced_files();
  failures.rethrow();
}

void OpenFiles::wait_for_workers() {
  for (OpenIndex& open : indexes_) {
    if (open.index != nullptr) open.index->wait_for_worker();
  }
}

// Keeps the number, the pointer and the field span in step. A negative `ref` means none; any other
// must lie within the table.
void OpenFiles::make_current(int ref) {
  current_ = ref;
  current_database_ = ref >= 0 ? databases_[static_cast<std::size_t>(ref)].get() : nullptr;
  current_fields_ = current_database_ != nullptr ? std::span<const Field>(current_database_->data().fields())
                                                 : std::span<const Field>();
}

int OpenFiles::lowest_open() const {
  for (std::size_t i = 0; i < databases_.size(); ++i) {
    if (databases_[i] != nullptr) return static_cast<int>(i);
  }
  return -1;
}

void OpenFiles::register_exit_flush() {
  if (exit_flush_registered_) return;
  // The flag takes the outcome of the registration, so one that gave false is tried again with the
  // next database.
  exit_flush_registered_ = port::at_program_end(flush_at_exit);
}

}  // namespace xbase
