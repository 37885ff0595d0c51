#include "common/db/gobadgerdb.h"

#include <rocksdb/table.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace quarnel::db {

namespace {

rocksdb::Slice ToSlice(std::string_view s) { return {s.data(), s.size()}; }
std::string_view ToView(const rocksdb::Slice& s) {
  return {s.data(), s.size()};
}

Error FromStatus(const rocksdb::Status& s) {
  return s.ok() ? Error() : NewError(s.ToString());
}

// Every commit is synced before it returns.
rocksdb::WriteOptions SyncedWrite() {
  rocksdb::WriteOptions wo;
  wo.sync = true;
  return wo;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

// Files that creating a store writes before CURRENT: the lock, the info log
// and its old copies, the manifest, the options and their temporary files.
bool CreationFile(std::string_view name) {
  if (name == "LOCK" || name == "LOG" || name == "IDENTITY") return true;
  if (name.starts_with("LOG.old.") || name.ends_with(".dbtmp")) return true;
  for (std::string_view stem : {"MANIFEST-", "OPTIONS-"}) {
    if (name.starts_with(stem) && AllDigits(name.substr(stem.size()))) {
      return true;
    }
  }
  return false;
}

// Whether `dir` may be opened as a store of this backend: it is empty, it
// holds a store (RocksDB's CURRENT and IDENTITY, which every store made here
// has), or it holds IDENTITY and nothing but other files of a creation that
// stopped before CURRENT. Anything else is some other program's data: RocksDB
// would open it as a new store and delete the files it takes for obsolete
// ones of its own (such as 000001.sst), so nothing there may be touched.
Error CheckStoreDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto is_file = [&](const char* name) {
    std::error_code fec;
    return fs::is_regular_file(fs::path(dir) / name, fec);
  };
  if (is_file("CURRENT") && is_file("IDENTITY")) return nullptr;
  bool empty = true, identity = false, foreign = false;
  for (fs::directory_iterator it(dir, ec), last; !ec && it != last;
       it.increment(ec)) {
    empty = false;
    const std::string name = it->path().filename().string();
    if (name == "CURRENT" || !CreationFile(name)) {
      foreign = true;
      break;
    }
    if (name == "IDENTITY") identity = true;
  }
  if (ec) return Errorf("list {}: {}", dir, ec.message());
  if (empty || (identity && !foreign)) return nullptr;
  return ErrBadgerForeignDir;
}

}  // namespace

// What the options of the log-structured store become in RocksDB:
// - key and value-log directory `dir`: the store's directory, which also
//   holds its blob files;
// - values of kBadgerBlobThreshold bytes or more go to blob files, whose
//   garbage is collected during compaction (one version per key is kept:
//   RocksDB drops older versions when it compacts, no option needed);
// - memory tables 1 / 5: max_write_buffer_number; RocksDB needs at least two
//   (one filled while the other is flushed), so the small store gets 2;
// - level-zero tables before compaction 1 / 5 and at which writes stall
//   2 / 10: the level-zero compaction trigger and the stop (and slow-down)
//   trigger;
// - compaction workers 1 / 3: background compactions, with one flush job;
// - value-log file size 256 MiB / 1073741823 bytes: blob_file_size;
// - tables memory-mapped (small) or loaded into memory (default): the small
//   store reads its files memory-mapped; RocksDB cannot load whole tables
//   into memory, its block cache stands in for that. It also has no
//   separate read mode for the value log (plain reads in the small store,
//   memory-mapped by default): one setting covers every file. Neither choice
//   changes what a read returns, only memory use and speed.
rocksdb::Options BadgerOptionsFor(int64_t cache) {
  rocksdb::Options o;
  o.create_if_missing = true;
  o.enable_blob_files = true;
  o.min_blob_size = kBadgerBlobThreshold;
  o.enable_blob_garbage_collection = true;
  o.max_background_flushes = 1;
  if (cache <= 128) {
    o.allow_mmap_reads = true;
    o.max_write_buffer_number = 2;
    o.level0_file_num_compaction_trigger = 1;
    o.level0_slowdown_writes_trigger = 2;
    o.level0_stop_writes_trigger = 2;
    o.max_background_compactions = 1;
    o.blob_file_size = 268435456;
  } else {
    o.max_write_buffer_number = 5;
    o.level0_file_num_compaction_trigger = 5;
    o.level0_slowdown_writes_trigger = 10;
    o.level0_stop_writes_trigger = 10;
    o.max_background_compactions = 3;
    o.blob_file_size = 1073741823;
  }
  return o;
}

// ---- cursor ---------------------------------------------------------------

goBadgerDBIt::goBadgerDBIt(rocksdb::DB* db, itBase base)
    : base_(std::move(base)) {
  if (db) it_.reset(db->NewIterator(rocksdb::ReadOptions()));
  Rewind();
}

void goBadgerDBIt::Close() {
  it_.reset();
  on_item_ = false;
  in_range_ = false;
  key_ = {};
}

// A value that cannot be read stops the store iterator with its status, so
// the iterator's status is the cursor's error.
::quarnel::Error goBadgerDBIt::Error() const {
  return it_ ? FromStatus(it_->status()) : ::quarnel::Error();
}

bool goBadgerDBIt::settle(bool check_start, bool check_end) {
  in_range_ = false;
  on_item_ = it_->Valid();
  if (!on_item_) {
    key_ = {};
    return false;
  }
  key_ = ToView(it_->key());
  if (check_start && base_.start && key_ < std::string_view(*base_.start)) {
    return false;
  }
  if (check_end && base_.end) {
    const std::string_view end = *base_.end;
    if (base_.endExclusive ? key_ >= end : key_ > end) return false;
  }
  in_range_ = true;
  return true;
}

bool goBadgerDBIt::Rewind() {
  if (base_.reverse) {
    return Seek(base_.end ? std::string_view(*base_.end) : std::string_view());
  }
  return Seek(base_.start ? std::string_view(*base_.start)
                          : std::string_view());
}

bool goBadgerDBIt::Seek(std::string_view key) {
  if (!it_) return false;
  if (!base_.reverse) {
    if (key.empty()) {
      it_->SeekToFirst();
    } else {
      it_->Seek(ToSlice(key));
    }
    return settle(true, true);
  }
  if (key.empty()) {
    it_->SeekToLast();
    return settle(true, true);
  }
  // A prefix-derived end is outside the range: a reverse walk starts below.
  const bool past_end =
      base_.end && base_.endExclusive && key >= std::string_view(*base_.end);
  if (past_end) key = *base_.end;
  it_->SeekForPrev(ToSlice(key));
  if (past_end && it_->Valid() && ToView(it_->key()) == key) it_->Prev();
  return settle(true, true);
}

bool goBadgerDBIt::Next() {
  if (!on_item_) return false;
  // From inside the range a step can only cross the bound it moves towards.
  const bool from_inside = in_range_;
  if (base_.reverse) {
    it_->Prev();
    return settle(true, !from_inside);
  }
  it_->Next();
  return settle(!from_inside, true);
}

std::string_view goBadgerDBIt::Key() const { return key_; }

std::string_view goBadgerDBIt::Value() const {
  return on_item_ ? ToView(it_->value()) : std::string_view();
}

// ---- store ----------------------------------------------------------------

Result<std::unique_ptr<GoBadgerDB>> NewGoBadgerDB(const std::string& name,
                                                  const std::string& dir,
                                                  int64_t cache) {
  (void)name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    Error err = Errorf("mkdir {}: {}", dir, ec.message());
    BadgerLog().Error("NewGoBadgerDB", "error", err);
    return {nullptr, err};
  }
  if (Error err = CheckStoreDir(dir)) {
    BadgerLog().Error("NewGoBadgerDB", "error", err, "dir", dir);
    return {nullptr, err};
  }
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(BadgerOptionsFor(cache), dir, &raw);
  if (!s.ok()) {
    Error err = FromStatus(s);
    BadgerLog().Error("NewGoBadgerDB", "error", err);
    return {nullptr, err};
  }
  std::unique_ptr<GoBadgerDB> store(new GoBadgerDB());
  store->db_.reset(raw);
  return {std::move(store), nullptr};
}

GoBadgerDB::~GoBadgerDB() { Close(); }

void GoBadgerDB::Close() {
  if (!db_) return;
  (void)db_->Close();
  db_.reset();
}

Result<std::string> GoBadgerDB::Get(std::string_view key) {
  if (!db_) return {{}, ErrBadgerClosed};
  std::string value;
  rocksdb::Status s = db_->Get(rocksdb::ReadOptions(), ToSlice(key), &value);
  if (s.IsNotFound()) return {{}, ErrNotFoundInDb};
  if (!s.ok()) {
    Error err = FromStatus(s);
    BadgerLog().Error("Get", "txn.Get.error", err);
    return {{}, err};
  }
  return {std::move(value), nullptr};
}

Error GoBadgerDB::put(std::string_view key, std::string_view value,
                      const char* op) {
  if (!db_) return ErrBadgerClosed;
  Error err = FromStatus(db_->Put(SyncedWrite(), ToSlice(key), ToSlice(value)));
  if (err) BadgerLog().Error(op, "error", err);
  return err;
}

Error GoBadgerDB::del(std::string_view key, const char* op) {
  if (!db_) return ErrBadgerClosed;
  Error err = FromStatus(db_->Delete(SyncedWrite(), ToSlice(key)));
  if (err) BadgerLog().Error(op, "error", err);
  return err;
}

Error GoBadgerDB::Set(std::string_view key, std::string_view value) {
  return put(key, value, "Set");
}
Error GoBadgerDB::SetSync(std::string_view key, std::string_view value) {
  return put(key, value, "SetSync");
}
Error GoBadgerDB::Delete(std::string_view key) { return del(key, "Delete"); }
Error GoBadgerDB::DeleteSync(std::string_view key) {
  return del(key, "DeleteSync");
}

std::unique_ptr<Iterator> GoBadgerDB::Iterator(Bytes start, Bytes end,
                                               bool reverse) {
  return std::make_unique<goBadgerDBIt>(db_.get(),
                                        itBase::Prepare(start, end, reverse));
}

std::unique_ptr<Batch> GoBadgerDB::NewBatch(bool) {
  return std::make_unique<GoBadgerDBBatch>(this);
}

void GoBadgerDB::Print() {
  if (!db_) return;
  std::unique_ptr<rocksdb::Iterator> it(
      db_->NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    BadgerLog().Debug("Print", "key", it->key().ToString(), "value",
                      it->value().ToString());
  }
  if (!it->status().ok()) BadgerLog().Error("Print", FromStatus(it->status()));
}

// ---- batch ----------------------------------------------------------------

void GoBadgerDBBatch::Set(std::string_view key, std::string_view value) {
  size_ += int64_t(key.size() + value.size());
  len_ += int64_t(value.size());
  Error err = ended_ ? ErrBadgerBatchDone
                     : FromStatus(batch_.Put(ToSlice(key), ToSlice(value)));
  if (!err) return;
  BadgerLog().Error("Set", "error", err);
  if (!refused_) refused_ = err;
}

void GoBadgerDBBatch::Delete(std::string_view key) {
  size_ += int64_t(key.size());
  len_ += 1;
  Error err =
      ended_ ? ErrBadgerBatchDone : FromStatus(batch_.Delete(ToSlice(key)));
  if (!err) return;
  BadgerLog().Error("Delete", "error", err);
  if (!refused_) refused_ = err;
}

void GoBadgerDBBatch::Reset() {
  batch_.Clear();
  ended_ = false;
  refused_ = nullptr;
  size_ = 0;
  len_ = 0;
}

Error GoBadgerDBBatch::Write() {
  Error err;
  if (ended_) {
    err = ErrBadgerBatchDone;
  } else if (refused_) {
    // Committing the rest would lose the refused write behind a success.
    err = refused_;
  } else if (!db_->db_) {
    err = ErrBadgerClosed;
  } else {
    err = FromStatus(db_->db_->Write(SyncedWrite(), &batch_));
  }
  ended_ = true;
  batch_.Clear();
  if (err) BadgerLog().Error("Write", "error", err);
  return err;
}

// ---- registration ---------------------------------------------------------

namespace {

void RegisterBadgerDB() {
  registerDBCreator(
      "gobadgerdb",
      [](const std::string& name, const std::string& dir,
         int64_t cache) -> Result<std::unique_ptr<DB>> {
        auto [store, err] = NewGoBadgerDB(name, dir, cache);
        if (err) return {nullptr, err};
        return {std::move(store), nullptr};
      },
      false);
}

QUARNEL_INIT_STEP(kInitRankStorageBadger, RegisterBadgerDB);

}  // namespace

}  // namespace quarnel::db
