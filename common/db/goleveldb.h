// The on-disk backend ("leveldb", "goleveldb"): a LevelDB store in the
// directory `dir`, under `name` followed by ".db".
//
// Errors: a missing key is ErrNotFoundInDb (not logged); other store errors
// are logged under "db.goleveldb" with the operation's name and the pair
// ("error", err), and returned with the store's own text. After Close every
// operation fails with "leveldb: closed".
//
// Transactions: LevelDB has none, so BeginTx gives a view over the store
// with its own writes in an overlay. The transaction holds the store's
// writer lock from BeginTx to Commit or Rollback: one transaction at a time,
// and every other write of the store (Set, Delete, batch Write) waits until
// it ends; a thread that holds a transaction must not write the store
// directly. Reads of the view see its own writes; others see them only after
// Commit, which applies them in one atomic write; Rollback discards them.
// A transaction's cursor copies its range of the store when it is made.
//
// Thread safety: the store may be read and written by several threads at
// once; Close must not race other calls.
#ifndef QUARNEL_COMMON_DB_GOLEVELDB_H_
#define QUARNEL_COMMON_DB_GOLEVELDB_H_

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/db/db.h"

namespace quarnel::db {

inline const Error ErrLevelClosed = NewError("leveldb: closed");

// The store options derived from the caller's budget in MiB (0 means 64).
struct LevelDBOptions {
  int open_files = 0;
  size_t block_cache = 0;   // bytes
  size_t write_buffer = 0;  // bytes
  int bloom_bits = 10;
};
LevelDBOptions LevelDBOptionsFor(int64_t cache);

// `dir` joined with `name` + ".db" and cleaned; an empty dir leaves the file
// name alone.
std::string LevelDBPath(const std::string& name, const std::string& dir);

// The cursor of both LevelDB-format backends, over a store cursor in the
// store library's form, bounded to [start, end) of its itBase. The store
// never shows a key equal to the end bound, so every entry it shows passes
// the range rule.
class goLevelDBIt : public Iterator {
 public:
  goLevelDBIt(std::unique_ptr<leveldb::Iterator> it, itBase base);

  void Close() override { it_.reset(); }
  ::quarnel::Error Error() const override;
  bool IsReverse() const override { return base_.reverse; }
  std::string_view Key() const override;
  bool Next() override;
  bool Rewind() override;
  // The range rule is not applied: the store range bounds the answer.
  bool Seek(std::string_view key) override;
  bool Valid() const override;
  std::string_view Value() const override;

 private:
  // Reads the store cursor's place after a move: whether it stands on an
  // entry of [start, end), and that entry's key. Done once per move, since
  // the store's own key() walks its merged cursors.
  bool settle(bool check_start, bool check_end);

  std::unique_ptr<leveldb::Iterator> it_;
  itBase base_;
  bool positioned_ = false;
  bool in_range_ = false;
  std::string_view key_;
};

class GoLevelDB : public BaseDB {
 public:
  ~GoLevelDB() override;

  Result<std::unique_ptr<TxKV>> BeginTx() override;
  void Close() override;
  [[nodiscard]] Error CompactRange(Bytes start, Bytes limit) override;
  [[nodiscard]] Error Delete(std::string_view key) override;
  [[nodiscard]] Error DeleteSync(std::string_view key) override;
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                         bool reverse) override;
  std::unique_ptr<Batch> NewBatch(bool sync) override;
  // Logs the store's statistics and every entry at debug level ("Print"):
  // a store may hold secrets, so its content never goes out at a default
  // level. Writes nothing when the statistics cannot be read.
  void Print() override;
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  [[nodiscard]] Error SetSync(std::string_view key,
                              std::string_view value) override;
  // The properties among "leveldb.stats", "leveldb.sstables",
  // "leveldb.blockpool", "leveldb.cachedblock", "leveldb.openedtables",
  // "leveldb.alivesnaps", "leveldb.aliveiters" that the store answers.
  std::map<std::string, std::string> Stats() override;

  // The open store (null after Close), for its own operations.
  leveldb::DB* DB() { return db_.get(); }

 private:
  friend class goLevelDBBatch;
  friend class goLevelDBTx;
  friend Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string&,
                                                         const std::string&,
                                                         int64_t);
  GoLevelDB() = default;

  Error put(std::string_view key, std::string_view value, bool sync,
            const char* op);
  Error del(std::string_view key, bool sync, const char* op);
  Result<std::string> get(std::string_view key, const char* op);

  // Destroyed after db_, which uses them.
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::Cache> block_cache_;
  std::unique_ptr<leveldb::DB> db_;
  // Held by every write, and by a transaction for its whole life.
  std::mutex writer_;
};

// Opens (creating it and its parents when missing) the store at
// LevelDBPath(name, dir). A store found corrupted is repaired with the
// library's recovery and opened with default options; any other failure,
// or a failed recovery, is returned with the store's text.
Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name,
                                                const std::string& dir,
                                                int64_t cache);

// Writes queued for one atomic write. Write keeps the records: writing
// again applies them again.
class goLevelDBBatch : public Batch {
 public:
  goLevelDBBatch(GoLevelDB* db, bool sync) : db_(db), sync_(sync) {}
  void Delete(std::string_view key) override;
  void Reset() override;
  void Set(std::string_view key, std::string_view value) override;
  int64_t ValueLen() const override { return len_; }
  int64_t ValueSize() const override { return size_; }
  [[nodiscard]] Error Write() override;

 private:
  GoLevelDB* db_;
  leveldb::WriteBatch batch_;
  bool sync_;
  int64_t size_ = 0;
  int64_t len_ = 0;
};

// A transaction view (see the top of this file). Ending it by destruction
// without Commit rolls it back.
class goLevelDBTx : public TxKV {
 public:
  ~goLevelDBTx() override;
  // Applies the writes in one atomic write and ends the transaction; after
  // the end, Commit fails with "leveldb: transaction already closed".
  [[nodiscard]] Error Commit() override;
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                         bool reverse) override;
  void Rollback() override;
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;

 private:
  friend class GoLevelDB;
  goLevelDBTx(GoLevelDB* db, std::unique_lock<std::mutex> lock)
      : db_(db), lock_(std::move(lock)) {}

  GoLevelDB* db_;
  std::unique_lock<std::mutex> lock_;
  std::map<std::string, std::string, std::less<>> writes_;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_GOLEVELDB_H_
