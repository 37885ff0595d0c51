/*
 * Keeps an ordered in-memory table behind one reader/writer lock and puts a key-value store,
 * cursors and batches on top of it. The table's locking methods pass to the Held forms, which take
 * no lock themselves and need the caller to hold it; MemKV calls those directly to do several
 * steps under one lock. Cursors lock again at each move, so a scan is not a snapshot. A batch
 * queues copies of its writes and replays them one by one through the store.
 */
#include "common/db/memdb.h"

#include <mutex>
#include <tuple>
#include <utility>

#include "common/db/goleveldb.h"

namespace quarnel::db {

std::optional<std::string> MemTable::Get(std::string_view key) const {
  ReaderLock lock(mu_);
  return GetHeld(key);
}

void MemTable::Put(std::string_view key, std::string_view value) {
  WriterLock lock(mu_);
  PutHeld(key, value);
}

std::optional<std::string> MemTable::Exchange(std::string_view key,
                                              std::string_view value) {
  WriterLock lock(mu_);
  return ExchangeHeld(key, value);
}

std::optional<std::string> MemTable::Take(std::string_view key) {
  WriterLock lock(mu_);
  return TakeHeld(key);
}

Error MemTable::Delete(std::string_view key) {
  WriterLock lock(mu_);
  return DeleteHeld(key) ? nullptr : ErrMemNotFound;
}

std::optional<std::string> MemTable::GetHeld(std::string_view key) const {
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // Returns a copy, so the caller may use it after the lock is released.
  return it->second;
}

void MemTable::PutHeld(std::string_view key, std::string_view value) {
  auto it = data_.lower_bound(key);
  // lower_bound gives either the key's own entry or the place for a new one: with "a" and "c"
  // stored, "b" finds "c", and the hint inserts just before it.
  if (it != data_.end() && it->first == key) {
    it->second.assign(value);
  } else {
    // The string constructor that takes a view is explicit, so the pair is built piecewise.
    data_.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(value));
  }
}

// An empty value is stored like any other here; callers for whom empty means absent must choose
// TakeHeld, as MemKV does.
std::optional<std::string> MemTable::ExchangeHeld(std::string_view key,
                                                  std::string_view value) {
  auto it = data_.lower_bound(key);
  if (it != data_.end() && it->first == key) {
    std::optional<std::string> old(std::move(it->second));
    it->second.assign(value);
    return old;
  }
  data_.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                     std::forward_as_tuple(value));
  return std::nullopt;
}

std::optional<std::string> MemTable::TakeHeld(std::string_view key) {
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry.
  std::optional<std::string> old(std::move(it->second));
  data_.erase(it);
  return old;
}

bool MemTable::DeleteHeld(std::string_view key) {
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  return true;
}

size_t MemTable::Len() const {
  ReaderLock lock(mu_);
  return LenHeld();
}

// A cursor that keeps copies of its entry and finds its place again under
// the table's lock at every move, so concurrent writes never leave it on a
// freed node.
class MemCursor : public leveldb::Iterator {
 public:
  MemCursor(const MemTable* table, std::shared_ptr<const MemTable> owner)
      : table_(table), owner_(std::move(owner)) {}

  bool Valid() const override { return valid_; }
  void SeekToFirst() override {
    ReaderLock lock(table_->mu_);
    Load(table_->data_.begin());
  }
  void SeekToLast() override {
    ReaderLock lock(table_->mu_);
    const auto& d = table_->data_;
    // std::prev on an empty map's end is undefined, so an empty table loads end and the cursor
    // turns invalid.
    Load(d.empty() ? d.end() : std::prev(d.end()));
  }
  void Seek(const leveldb::Slice& target) override {
    ReaderLock lock(table_->mu_);
    Load(table_->data_.lower_bound(
        std::string_view(target.data(), target.size())));
  }
  void Next() override {
    if (!valid_) return;
    ReaderLock lock(table_->mu_);
    // Searches by the copied key, so it works even if that entry was deleted meanwhile: on a
    // removed "b" between "a" and "c", Next gives "c".
    Load(table_->data_.upper_bound(key_));
  }
  void Prev() override {
    if (!valid_) return;
    ReaderLock lock(table_->mu_);
    // The entry before the first key not less than key_ is the nearest smaller one, whether or not
    // key_ is still stored. At begin there is none, and the cursor turns invalid.
    auto it = table_->data_.lower_bound(key_);
    Load(it == table_->data_.begin() ? table_->data_.end() : std::prev(it));
  }
  // The slices point into the cursor's own copies: table writes do not change them, but the next
  // move that loads an entry does.
  leveldb::Slice key() const override { return key_; }
  leveldb::Slice value() const override { return value_; }
  leveldb::Status status() const override { return leveldb::Status::OK(); }

 private:
  using Map = absl::btree_map<std::string, std::string, std::less<>>;
  // Copies while the caller's shared lock is held. At the end key_ and value_ keep the last entry,
  // so check Valid() before reading them.
  void Load(Map::const_iterator it) QUARNEL_REQUIRES_SHARED(table_->mu_) {
    valid_ = it != table_->data_.end();
    if (valid_) {
      key_.assign(it->first);
      value_.assign(it->second);
    }
  }

  const MemTable* table_;
  // Never read; held only so that a shared table lives as long as its cursor.
  std::shared_ptr<const MemTable> owner_;
  bool valid_ = false;
  std::string key_;
  std::string value_;
};

std::unique_ptr<leveldb::Iterator> MemTable::NewCursor(
    const MemTable* table, std::shared_ptr<const MemTable> owner) {
  return std::make_unique<MemCursor>(table, std::move(owner));
}

// ---- store ----------------------------------------------------------------

Result<std::unique_ptr<GoMemDB>> NewGoMemDB(const std::string&,
                                            const std::string&, int64_t) {
  // The arguments are ignored, so opening the same name twice gives two separate stores.
  return {std::make_unique<GoMemDB>(), nullptr};
}

Result<std::string> GoMemDB::Get(std::string_view key) {
  std::optional<std::string> v = table_.Get(key);
  if (!v) return {{}, ErrNotFoundInDb};
  return {std::move(*v), nullptr};
}

// Unlike KV::Set, an empty value is stored as an entry and does not delete the key.
Error GoMemDB::Set(std::string_view key, std::string_view value) {
  // The table's put cannot fail.
  table_.Put(key, value);
  return nullptr;
}

Error GoMemDB::SetSync(std::string_view key, std::string_view value) {
  table_.Put(key, value);
  return nullptr;
}

// A missing key is logged under `op` and returned as an error, where MemKV treats it as success.
Error GoMemDB::del(std::string_view key, const char* op) {
  Error err = table_.Delete(key);
  if (err) MemLog().Error(op, "error", err);
  return err;
}

Error GoMemDB::Delete(std::string_view key) { return del(key, "Delete"); }
Error GoMemDB::DeleteSync(std::string_view key) {
  return del(key, "DeleteSync");
}

std::unique_ptr<Iterator> GoMemDB::Iterator(Bytes start, Bytes end,
                                            bool reverse) {
  // The cursor holds a plain pointer to the table, so this store must outlive the iterator.
  return std::make_unique<goLevelDBIt>(MemTable::NewCursor(&table_),
                                       itBase::Prepare(start, end, reverse));
}

std::unique_ptr<Batch> GoMemDB::NewBatch(bool) {
  return std::make_unique<memBatch>(this);
}

void GoMemDB::Print() {
  std::unique_ptr<leveldb::Iterator> it = MemTable::NewCursor(&table_);
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    MemLog().Debug("Print", "key", it->key().ToString(), "value",
                   it->value().ToString());
  }
}

// ---- batch ----------------------------------------------------------------

void memBatch::Set(std::string_view key, std::string_view value) {
  writes_.push_back({std::string(key), std::string(value)});
  // Set("ab", "xyz") adds 5 to size_ and 3 to len_; Delete("ab") adds 2 and 1.
  size_ += int64_t(key.size() + value.size());
  len_ += int64_t(value.size());
}

void memBatch::Delete(std::string_view key) {
  // nullopt marks a deletion, which Write must tell apart from storing an empty value.
  writes_.push_back({std::string(key), std::nullopt});
  size_ += int64_t(key.size());
  len_ += 1;
}

// Write leaves the queue in place, so without a Reset a second Write replays the same writes.
void memBatch::Reset() {
  writes_.clear();
  size_ = 0;
  len_ = 0;
}

Error memBatch::Write() {
  // Every write is replayed; the first failure is the one reported, so a
  // later success cannot hide it.
  Error first;
  // Each write locks the table on its own, so readers may see a half-applied batch. Deleting an
  // absent key makes the batch report ErrMemNotFound, yet the other writes stay applied.
  for (const kv& w : writes_) {
    Error err = w.v ? db_->Set(w.k, *w.v) : db_->Delete(w.k);
    if (err && !first) first = err;
  }
  return first;
}

// ---- registration ---------------------------------------------------------

namespace {

void RegisterMemDB() {
  registerDBCreator(
      "memdb",
      [](const std::string& name, const std::string& dir,
         int64_t cache) -> Result<std::unique_ptr<DB>> {
        auto [store, err] = NewGoMemDB(name, dir, cache);
        if (err) return {nullptr, err};
        return {std::move(store), nullptr};
      },
      false);
}

QUARNEL_INIT_STEP(kInitRankStorageMem, RegisterMemDB);

}  // namespace

}  // namespace quarnel::db
