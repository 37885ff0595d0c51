/*
 * Keeps byte-string keys and values in a LevelDB directory and serves them through cursors, atomic
 * batches and emulated transactions. NewGoLevelDB derives a path and options, opens the database
 * and returns a store that owns the filter and cache LevelDB points at. Store writes, batch writes
 * and commits meet at one mutex, which a transaction keeps until it ends; reads do not take it.
 * Bounded scans of the store and of a transaction share one cursor class, which checks the range
 * after each move.
 */
#include "common/db/goleveldb.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/db/memdb.h"

namespace quarnel::db {

namespace {

const Error ErrTxDone = NewError("leveldb: transaction already closed");

leveldb::Slice ToSlice(std::string_view s) { return {s.data(), s.size()}; }
std::string_view ToView(const leveldb::Slice& s) {
  return {s.data(), s.size()};
}

// A NotFound status would become an ordinary error here, so get tests for it first and returns
// ErrNotFoundInDb instead.
Error FromStatus(const leveldb::Status& s) {
  return s.ok() ? Error() : NewError(s.ToString());
}

}  // namespace

// Half the budget goes to the block cache, a quarter to the write buffer, and the number itself is
// the open-file limit, at least 16. Negative or tiny budgets count as 4 for the two sizes. With 7,
// integer division gives 3 MiB of cache, 1 MiB of buffer and 16 files.
LevelDBOptions LevelDBOptionsFor(int64_t cache) {
  constexpr size_t kMiB = 1048576;
  int64_t c0 = cache == 0 ? 64 : cache;
  int64_t c1 = std::max<int64_t>(c0, 4);
  // An absurd budget saturates instead of wrapping round to a small one.
  constexpr int64_t kMaxMiB = int64_t(SIZE_MAX / kMiB);
  LevelDBOptions o;
  o.open_files =
      static_cast<int>(std::min<int64_t>(std::max<int64_t>(c0, 16), INT_MAX));
  o.block_cache = static_cast<size_t>(std::min(c1 / 2, kMaxMiB)) * kMiB;
  o.write_buffer = static_cast<size_t>(std::min(c1 / 4, kMaxMiB)) * kMiB;
  return o;
}

std::string LevelDBPath(const std::string& name, const std::string& dir) {
  std::string file = name + ".db";
  std::string joined = dir.empty() ? file : dir + "/" + file;
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  // A trailing separator (a name ending in "/..") is not part of the path.
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

// ---- cursor ---------------------------------------------------------------

goLevelDBIt::goLevelDBIt(std::unique_ptr<leveldb::Iterator> it, itBase base)
    : it_(std::move(it)), base_(std::move(base)) {}

::quarnel::Error goLevelDBIt::Error() const {
  return it_ ? FromStatus(it_->status()) : ::quarnel::Error();
}

// The state is cleared first, so a failed move leaves no old key behind. A caller may skip a bound
// only when its move cannot have crossed it. key_ borrows from the store cursor and holds until
// the next move.
bool goLevelDBIt::settle(bool check_start, bool check_end) {
  in_range_ = false;
  key_ = {};
  if (!it_ || !it_->Valid()) return false;
  std::string_view k = ToView(it_->key());
  if (check_start && base_.start && k < std::string_view(*base_.start)) {
    return false;
  }
  if (check_end && base_.end && k >= std::string_view(*base_.end)) {
    return false;
  }
  in_range_ = true;
  key_ = k;
  return true;
}

bool goLevelDBIt::Rewind() {
  if (!it_) return false;
  positioned_ = true;
  if (base_.reverse) {
    if (base_.end) {
      // Seek stops at the first key at or after end, so one step back gives the last key below it.
      // With keys "aa", "ab", "ac" and end "ac", Seek finds "ac" and Prev "ab". If no key reaches
      // end, the last key is the candidate.
      it_->Seek(ToSlice(*base_.end));
      if (it_->Valid()) {
        it_->Prev();
      } else {
        it_->SeekToLast();
      }
    } else {
      it_->SeekToLast();
    }
  } else if (base_.start) {
    it_->Seek(ToSlice(*base_.start));
  } else {
    it_->SeekToFirst();
  }
  return settle(true, true);
}

bool goLevelDBIt::Next() {
  if (!it_) return false;
  if (!positioned_) return Rewind();
  // Once out of range, the cursor stays there until Rewind or Seek places it again.
  if (!in_range_) return false;
  // A step away from one bound cannot cross it.
  if (base_.reverse) {
    it_->Prev();
    return settle(true, false);
  }
  it_->Next();
  return settle(false, true);
}

bool goLevelDBIt::Seek(std::string_view key) {
  if (!it_) return false;
  positioned_ = true;
  // A target before start moves up to start; one at or past end fails in settle. Reverse cursors
  // land by the same rule, and Next then walks down from there.
  if (base_.start && key < std::string_view(*base_.start)) {
    key = *base_.start;
  }
  it_->Seek(ToSlice(key));
  return settle(true, true);
}

bool goLevelDBIt::Valid() const { return it_ && in_range_; }

std::string_view goLevelDBIt::Key() const {
  return Valid() ? key_ : std::string_view();
}

std::string_view goLevelDBIt::Value() const {
  return Valid() ? ToView(it_->value()) : std::string_view();
}

// ---- store ----------------------------------------------------------------

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name,
                                                const std::string& dir,
                                                int64_t cache) {
  const std::string path = LevelDBPath(name, dir);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return {nullptr, Errorf("mkdir {}: {}", path, ec.message())};

  std::unique_ptr<GoLevelDB> store(new GoLevelDB());
  const LevelDBOptions o = LevelDBOptionsFor(cache);
  // LevelDB takes the filter and cache as raw pointers and does not delete them, so the store must
  // own them while the database is open.
  store->filter_.reset(leveldb::NewBloomFilterPolicy(o.bloom_bits));
  store->block_cache_.reset(leveldb::NewLRUCache(o.block_cache));
  leveldb::Options opts;
  opts.create_if_missing = true;
  opts.max_open_files = o.open_files;
  opts.block_cache = store->block_cache_.get();
  opts.write_buffer_size = o.write_buffer;
  opts.filter_policy = store->filter_.get();

  leveldb::DB* raw = nullptr;
  leveldb::Status s = leveldb::DB::Open(opts, path, &raw);
  // Other failures, such as a directory locked by another process, skip the repair and go to the
  // error return.
  if (s.IsCorruption()) {
    leveldb::Options defaults;
    s = leveldb::RepairDB(path, defaults);
    if (s.ok()) s = leveldb::DB::Open(defaults, path, &raw);
    store->filter_.reset();
    store->block_cache_.reset();
  }
  if (!s.ok()) return {nullptr, FromStatus(s)};
  store->db_.reset(raw);
  return {std::move(store), nullptr};
}

GoLevelDB::~GoLevelDB() { db_.reset(); }

// LevelDB needs its iterators deleted before the database, so cursors must be closed before this
// call.
void GoLevelDB::Close() {
  // The library reports no failure on close.
  db_.reset();
}

// Takes no writer lock, so reads continue during a transaction and goLevelDBTx::Get can call it
// while holding that lock. op names the operation in the log.
Result<std::string> GoLevelDB::get(std::string_view key, const char* op) {
  if (!db_) return {{}, ErrLevelClosed};
  std::string value;
  leveldb::Status s = db_->Get(leveldb::ReadOptions(), ToSlice(key), &value);
  if (s.IsNotFound()) return {{}, ErrNotFoundInDb};
  if (!s.ok()) {
    Error err = FromStatus(s);
    LevelLog().Error(op, "error", err);
    return {{}, err};
  }
  return {std::move(value), nullptr};
}

Result<std::string> GoLevelDB::Get(std::string_view key) {
  return get(key, "Get");
}

Error GoLevelDB::put(std::string_view key, std::string_view value, bool sync,
                     const char* op) {
  std::lock_guard<std::mutex> lock(writer_);
  if (!db_) return ErrLevelClosed;
  leveldb::WriteOptions wo;
  // With sync set, LevelDB flushes its log to disk before returning; otherwise a machine crash can
  // lose recent writes.
  wo.sync = sync;
  Error err = FromStatus(db_->Put(wo, ToSlice(key), ToSlice(value)));
  if (err) LevelLog().Error(op, "error", err);
  return err;
}

Error GoLevelDB::del(std::string_view key, bool sync, const char* op) {
  std::lock_guard<std::mutex> lock(writer_);
  if (!db_) return ErrLevelClosed;
  leveldb::WriteOptions wo;
  wo.sync = sync;
  Error err = FromStatus(db_->Delete(wo, ToSlice(key)));
  if (err) LevelLog().Error(op, "error", err);
  return err;
}

Error GoLevelDB::Set(std::string_view key, std::string_view value) {
  return put(key, value, false, "Set");
}
Error GoLevelDB::SetSync(std::string_view key, std::string_view value) {
  return put(key, value, true, "SetSync");
}
Error GoLevelDB::Delete(std::string_view key) {
  return del(key, false, "Delete");
}
Error GoLevelDB::DeleteSync(std::string_view key) {
  return del(key, true, "DeleteSync");
}

std::unique_ptr<Iterator> GoLevelDB::Iterator(Bytes start, Bytes end,
                                              bool reverse) {
  itBase base = itBase::Prepare(start, end, reverse);
  std::unique_ptr<leveldb::Iterator> it;
  if (db_) it.reset(db_->NewIterator(leveldb::ReadOptions()));
  return std::make_unique<goLevelDBIt>(std::move(it), std::move(base));
}

std::unique_ptr<Batch> GoLevelDB::NewBatch(bool sync) {
  return std::make_unique<goLevelDBBatch>(this, sync);
}

Error GoLevelDB::CompactRange(Bytes start, Bytes limit) {
  if (!db_) return ErrLevelClosed;
  leveldb::Slice b, e;
  if (start) b = ToSlice(*start);
  if (limit) e = ToSlice(*limit);
  // A null pointer leaves that side unbounded, unlike a bound that is present but empty.
  db_->CompactRange(start ? &b : nullptr, limit ? &e : nullptr);
  return nullptr;
}

void GoLevelDB::Print() {
  if (!db_) return;
  std::string stats;
  if (!db_->GetProperty("leveldb.stats", &stats)) return;
  LevelLog().Debug("Print", "stats", stats);
  std::unique_ptr<leveldb::Iterator> it(
      db_->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    LevelLog().Debug("Print", "key", it->key().ToString(), "value",
                     it->value().ToString());
  }
}

std::map<std::string, std::string> GoLevelDB::Stats() {
  std::map<std::string, std::string> out;
  if (!db_) return out;
  for (const char* name :
       {"leveldb.stats", "leveldb.sstables", "leveldb.blockpool",
        "leveldb.cachedblock", "leveldb.openedtables", "leveldb.alivesnaps",
        "leveldb.aliveiters"}) {
    std::string value;
    if (db_->GetProperty(name, &value)) out.emplace(name, std::move(value));
  }
  return out;
}

Result<std::unique_ptr<TxKV>> GoLevelDB::BeginTx() {
  // The lock moves into the transaction. A std::mutex must be unlocked by the thread that locked
  // it, so a transaction has to end on the thread that began it.
  std::unique_lock<std::mutex> lock(writer_);
  if (!db_) return {nullptr, ErrLevelClosed};
  return {std::unique_ptr<TxKV>(new goLevelDBTx(this, std::move(lock))),
          nullptr};
}

// ---- batch ----------------------------------------------------------------

void goLevelDBBatch::Set(std::string_view key, std::string_view value) {
  // size_ counts key and value bytes, len_ value bytes alone; a Delete adds its key bytes and 1.
  // Overridden records still count.
  batch_.Put(ToSlice(key), ToSlice(value));
  size_ += int64_t(key.size() + value.size());
  len_ += int64_t(value.size());
}

void goLevelDBBatch::Delete(std::string_view key) {
  batch_.Delete(ToSlice(key));
  size_ += int64_t(key.size());
  len_ += 1;
}

void goLevelDBBatch::Reset() {
  batch_.Clear();
  size_ = 0;
  len_ = 0;
}

Error goLevelDBBatch::Write() {
  std::lock_guard<std::mutex> lock(db_->writer_);
  if (!db_->db_) return ErrLevelClosed;
  leveldb::WriteOptions wo;
  wo.sync = sync_;
  // Write takes the batch by pointer and leaves it as it was.
  Error err = FromStatus(db_->db_->Write(wo, &batch_));
  if (err) LevelLog().Error("Write", "error", err);
  return err;
}

// ---- transaction ----------------------------------------------------------

goLevelDBTx::~goLevelDBTx() { Rollback(); }

Error goLevelDBTx::Commit() {
  if (!lock_.owns_lock()) return ErrTxDone;
  Error err;
  if (!db_->db_) {
    err = ErrLevelClosed;
  } else if (!writes_.empty()) {
    leveldb::WriteBatch batch;
    for (const auto& [k, v] : writes_) batch.Put(k, v);
    err = FromStatus(db_->db_->Write(leveldb::WriteOptions(), &batch));
  }
  // The transaction ends even if the store refused the write: its overlay is dropped, so the
  // Commit cannot be retried.
  writes_.clear();
  lock_.unlock();
  return err;
}

void goLevelDBTx::Rollback() {
  // The destructor calls this too, so it must accept a transaction that has already ended.
  writes_.clear();
  if (lock_.owns_lock()) lock_.unlock();
}

Result<std::string> goLevelDBTx::Get(std::string_view key) {
  if (!lock_.owns_lock()) return {{}, ErrTxDone};
  // The overlay comes first so that the view sees its own writes. It holds no deletions, so a key
  // found there has a value.
  auto it = writes_.find(key);
  if (it != writes_.end()) return {it->second, nullptr};
  return db_->get(key, "tx Get");
}

Error goLevelDBTx::Set(std::string_view key, std::string_view value) {
  if (!lock_.owns_lock()) return ErrTxDone;
  writes_.insert_or_assign(std::string(key), std::string(value));
  return nullptr;
}

std::unique_ptr<Iterator> goLevelDBTx::Iterator(Bytes start, Bytes end,
                                                bool reverse) {
  // The copy runs forward even for a reverse cursor, which handles direction itself. For an ended
  // transaction or a closed store the view stays empty.
  itBase base = itBase::Prepare(start, end, reverse);
  // The view of the range: the store's entries with the overlay on top.
  auto view = std::make_shared<MemTable>();
  if (lock_.owns_lock() && db_->db_) {
    std::unique_ptr<leveldb::Iterator> it(
        db_->db_->NewIterator(leveldb::ReadOptions()));
    if (base.start) {
      it->Seek(ToSlice(*base.start));
    } else {
      it->SeekToFirst();
    }
    for (; it->Valid(); it->Next()) {
      std::string_view k = ToView(it->key());
      if (base.end && k >= std::string_view(*base.end)) break;
      view->Put(k, ToView(it->value()));
    }
    // Overlay entries go in after the store's, so a key present in both shows the transaction's
    // value.
    auto w = base.start ? writes_.lower_bound(*base.start) : writes_.begin();
    for (; w != writes_.end(); ++w) {
      if (base.end && w->first >= *base.end) break;
      view->Put(w->first, w->second);
    }
  }
  // Take the pointer before the call: argument evaluation order is unspecified, so view could
  // already be moved from when get() ran.
  const MemTable* table = view.get();
  return std::make_unique<goLevelDBIt>(
      MemTable::NewCursor(table, std::move(view)), std::move(base));
}

// ---- registration ---------------------------------------------------------

namespace {

void RegisterLevelDB() {
  dbCreator creator = [](const std::string& name, const std::string& dir,
                         int64_t cache) -> Result<std::unique_ptr<DB>> {
    // The result is unpacked and rebuilt because the creator returns a DB pointer rather than a
    // GoLevelDB one.
    auto [store, err] = NewGoLevelDB(name, dir, cache);
    if (err) return {nullptr, err};
    return {std::move(store), nullptr};
  };
  registerDBCreator("leveldb", creator, false);
  registerDBCreator("goleveldb", creator, false);
}

QUARNEL_INIT_STEP(kInitRankStorageLevel, RegisterLevelDB);

}  // namespace

}  // namespace quarnel::db
