// The log-structured backend ("gobadgerdb"): a RocksDB store in the
// directory `dir` itself, keys in sorted tables and values of
// kBadgerBlobThreshold bytes or more in blob files, RocksDB's value log.
//
// Every single write is synced before it returns, and so is a batch's Write
// (the store syncs every commit); `SetSync` and `DeleteSync` are `Set` and
// `Delete`. Errors: a missing key is ErrNotFoundInDb (not logged); other
// store errors are logged under "db.gobadgerdb" with the operation's name
// and returned with the store's own text. After Close every operation fails
// with ErrBadgerClosed. A directory holding another program's files is
// refused with ErrBadgerForeignDir and left as it was (see NewGoBadgerDB).
//
// A cursor reads the store as it stood when the cursor was made (RocksDB
// pins that view for the iterator until Close or destruction), so writes
// made while it is open are never seen by it. Unlike the LevelDB cursor it
// is positioned when made (Valid tells whether it stands on an entry), so
// Next on a new cursor moves to the second entry: walk with Rewind and Next,
// which suits every backend, or with Valid and Next.
//
// Thread safety: the store may be read and written by several threads at
// once; Close must not race other calls. Cursors and batches belong to one
// thread at a time and must not outlive the store.
#ifndef QUARNEL_COMMON_DB_GOBADGERDB_H_
#define QUARNEL_COMMON_DB_GOBADGERDB_H_

#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/db/db.h"

namespace quarnel::db {

inline const Error ErrBadgerClosed = NewError("gobadgerdb: closed");
// A directory that is not empty and holds no store of this backend.
inline const Error ErrBadgerForeignDir =
    NewError("gobadgerdb: directory is not empty and holds no store");
// A batch used after its Write, before Reset.
inline const Error ErrBadgerBatchDone =
    NewError("gobadgerdb: batch already written");

// Values this long or longer go to the value log (blob files).
inline constexpr uint64_t kBadgerBlobThreshold = 1024;

// The store options for a caller's budget: `cache` 128 or less selects the
// options of a small store, a larger one keeps the defaults.
rocksdb::Options BadgerOptionsFor(int64_t cache);

// A cursor over a snapshot of the store, bounded only by the range rule:
// the store iterator runs on past the end and Valid turns false there. A
// prefix-derived end is the least key outside the prefix and is never part
// of the range, in either direction.
class goBadgerDBIt : public Iterator {
 public:
  // `db` may be null (a closed store): the cursor is then empty.
  goBadgerDBIt(rocksdb::DB* db, itBase base);
  ~goBadgerDBIt() override { Close(); }

  // Releases the store iterator and the view it pins.
  void Close() override;
  // The error that stopped the store iterator (a value that could not be
  // read among them).
  ::quarnel::Error Error() const override;
  bool IsReverse() const override { return base_.reverse; }
  std::string_view Key() const override;
  bool Next() override;
  // Seek(end) when reverse, else Seek(start).
  bool Rewind() override;
  // Forward to the first key at or after `key`, in reverse to the last key
  // at or before it (strictly before a prefix-derived end); an empty key
  // moves to the store's first (forward) or last (reverse) key.
  bool Seek(std::string_view key) override;
  bool Valid() const override { return in_range_; }
  std::string_view Value() const override;
  std::string ValueCopy() const override { return std::string(Value()); }

 private:
  // Reads the place after a move, once: whether the store iterator stands
  // on an item and whether its key passes the bounds checked.
  bool settle(bool check_start, bool check_end);

  std::unique_ptr<rocksdb::Iterator> it_;
  itBase base_;
  bool on_item_ = false;
  bool in_range_ = false;
  std::string_view key_;
};

class GoBadgerDB : public BaseDB {
 public:
  ~GoBadgerDB() override;

  // Closes the store; its error is dropped.
  void Close() override;
  [[nodiscard]] Error Delete(std::string_view key) override;
  [[nodiscard]] Error DeleteSync(std::string_view key) override;
  // The stored value, owned by the caller; a stored empty value comes back
  // empty. RocksDB reads key and value in one call, so every read error is
  // logged as "Get" with the pair ("txn.Get.error", err).
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                         bool reverse) override;
  // Every commit is synced, so `sync` is ignored.
  std::unique_ptr<Batch> NewBatch(bool sync) override;
  // Logs every entry at debug level ("Print", "key", "value") from one
  // snapshot: a store may hold secrets, so its content never goes out at a
  // default level. A read error ends the walk and is logged as "Print".
  void Print() override;
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  [[nodiscard]] Error SetSync(std::string_view key,
                              std::string_view value) override;
  // No statistics.
  std::map<std::string, std::string> Stats() override { return {}; }

  // The open store (null after Close), for its own operations.
  rocksdb::DB* DB() { return db_.get(); }

 private:
  friend class GoBadgerDBBatch;
  friend Result<std::unique_ptr<GoBadgerDB>> NewGoBadgerDB(const std::string&,
                                                           const std::string&,
                                                           int64_t);
  GoBadgerDB() = default;

  Error put(std::string_view key, std::string_view value, const char* op);
  Error del(std::string_view key, const char* op);

  std::unique_ptr<rocksdb::DB> db_;
};

// Opens (creating it and its parents when missing) the store in `dir`;
// `name` is not used. `dir` must be empty or hold a store: RocksDB's CURRENT
// and IDENTITY, or IDENTITY with only other files of a creation that stopped
// before CURRENT (lock, LOG, LOG.old.*, MANIFEST-n, OPTIONS-n, *.dbtmp).
// Any other directory is refused with ErrBadgerForeignDir before anything in
// it is touched (opening it would delete files RocksDB takes for its own).
// A failure is logged as "NewGoBadgerDB" ("error", err; with "dir" when the
// directory is refused or cannot be listed) and returned.
Result<std::unique_ptr<GoBadgerDB>> NewGoBadgerDB(const std::string& name,
                                                  const std::string& dir,
                                                  int64_t cache);

// Writes queued for one atomic, synced write. A write the batch cannot take
// is logged ("Set" or "Delete") and remembered: Write then commits nothing
// and fails with that refusal, so a batch is applied whole or not at all.
// After Write (whether it succeeded or not) the batch is over: later writes
// are refused and a second Write fails with ErrBadgerBatchDone until Reset.
class GoBadgerDBBatch : public Batch {
 public:
  // `max_bytes` bounds the batch's encoded size (0: no bound); a write past
  // it is refused.
  explicit GoBadgerDBBatch(GoBadgerDB* db, size_t max_bytes = 0)
      : db_(db), batch_(0, max_bytes) {}
  void Delete(std::string_view key) override;
  // A fresh batch: nothing queued, no refusal, both counters 0.
  void Reset() override;
  void Set(std::string_view key, std::string_view value) override;
  int64_t ValueLen() const override { return len_; }
  int64_t ValueSize() const override { return size_; }
  [[nodiscard]] Error Write() override;

 private:
  GoBadgerDB* db_;
  rocksdb::WriteBatch batch_;
  bool ended_ = false;
  Error refused_;
  int64_t size_ = 0;
  int64_t len_ = 0;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_GOBADGERDB_H_
