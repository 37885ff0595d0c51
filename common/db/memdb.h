// The in-memory backend ("memdb"): a sorted table in memory behind the `DB`
// interface. Its data lives as long as the store object.
//
// Unlike the on-disk backend, deleting an absent key fails with the table's
// own not-found error (text "leveldb: not found"), which is not
// ErrNotFoundInDb. Transactions and range compaction are not supported
// (BaseDB's stops).
//
// Thread safety: the table is an ordered map under one reader/writer lock;
// the store may be read and written by several threads at once. A cursor
// re-finds its place under the lock at every move, so writes made while it
// is open (even by its own thread) are safe; it sees them as they land.
#ifndef QUARNEL_COMMON_DB_MEMDB_H_
#define QUARNEL_COMMON_DB_MEMDB_H_

#include <absl/container/btree_map.h>
#include <leveldb/iterator.h>

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "common/db/db.h"

namespace quarnel::db {

// The table's not-found error for a deletion of an absent key.
inline const Error ErrMemNotFound = NewError("leveldb: not found");

// A sorted table of byte strings in memory, shared-locked for reads.
class MemTable {
 public:
  MemTable() = default;
  MemTable(const MemTable&) = delete;
  MemTable& operator=(const MemTable&) = delete;

  // A copy of the value; absent when the key is not stored.
  std::optional<std::string> Get(std::string_view key) const;
  void Put(std::string_view key, std::string_view value);
  // Put that gives back the value it replaced (absent when the key was new),
  // for writers that keep old values: the table is walked once.
  std::optional<std::string> Exchange(std::string_view key,
                                      std::string_view value);
  // Removes the key and gives back its value; absent, and nothing changed,
  // when the key is not stored.
  std::optional<std::string> Take(std::string_view key);
  // ErrMemNotFound when the key is not stored.
  [[nodiscard]] Error Delete(std::string_view key);
  size_t Len() const;

  // The table's lock, for an owner that keeps its own state in step with the
  // table under one lock: it takes this lock and calls the *Held forms below,
  // which do the same as the forms above without locking. Taking the lock
  // and then calling a form above (or opening a cursor) deadlocks.
  SharedMutex& Mu() const QUARNEL_RETURN_CAPABILITY(mu_) { return mu_; }
  std::optional<std::string> GetHeld(std::string_view key) const
      QUARNEL_REQUIRES_SHARED(mu_);
  void PutHeld(std::string_view key, std::string_view value)
      QUARNEL_REQUIRES(mu_);
  std::optional<std::string> ExchangeHeld(std::string_view key,
                                          std::string_view value)
      QUARNEL_REQUIRES(mu_);
  std::optional<std::string> TakeHeld(std::string_view key)
      QUARNEL_REQUIRES(mu_);
  // False, and nothing changed, when the key is not stored.
  bool DeleteHeld(std::string_view key) QUARNEL_REQUIRES(mu_);
  size_t LenHeld() const QUARNEL_REQUIRES_SHARED(mu_) { return data_.size(); }

  // Calls visit(key, value) on the entries in key order from the first key
  // not below `from`, while it returns true. Runs under the table's reader
  // lock: visit must not use the table.
  template <typename Visit>
  void Ascend(std::string_view from, Visit visit) const {
    ReaderLock lock(mu_);
    AscendHeld(from, visit);
  }
  template <typename Visit>
  void AscendHeld(std::string_view from, Visit visit) const
      QUARNEL_REQUIRES_SHARED(mu_) {
    for (auto it = data_.lower_bound(from); it != data_.end(); ++it) {
      if (!visit(std::string_view(it->first), std::string_view(it->second))) {
        return;
      }
    }
  }
  // The same backwards, from the last key below `before` (absent: from the
  // last key).
  template <typename Visit>
  void Descend(std::optional<std::string_view> before, Visit visit) const {
    ReaderLock lock(mu_);
    DescendHeld(before, visit);
  }
  template <typename Visit>
  void DescendHeld(std::optional<std::string_view> before, Visit visit) const
      QUARNEL_REQUIRES_SHARED(mu_) {
    auto it = before ? data_.lower_bound(*before) : data_.end();
    while (it != data_.begin()) {
      --it;
      if (!visit(std::string_view(it->first), std::string_view(it->second))) {
        return;
      }
    }
  }

  // A cursor in the store library's form over the table; `table` must
  // outlive it unless `owner` keeps it alive.
  static std::unique_ptr<leveldb::Iterator> NewCursor(
      const MemTable* table, std::shared_ptr<const MemTable> owner = nullptr);

 private:
  friend class MemCursor;
  mutable SharedMutex mu_;
  // A B-tree: its nodes hold many keys side by side, so a look-up among
  // long keys sharing long prefixes touches far fewer cache lines than a
  // tree of one key per node. No iterator is kept across a write.
  absl::btree_map<std::string, std::string, std::less<>> data_
      QUARNEL_GUARDED_BY(mu_);
};

class GoMemDB : public BaseDB {
 public:
  GoMemDB() = default;

  void Close() override {}
  [[nodiscard]] Error Delete(std::string_view key) override;
  [[nodiscard]] Error DeleteSync(std::string_view key) override;
  // A copy of the stored value (a stored empty value comes back empty).
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                         bool reverse) override;
  // The batch ignores `sync`.
  std::unique_ptr<Batch> NewBatch(bool sync) override;
  // Logs every entry at debug level ("Print", "key", "value"): a store may
  // hold secrets, so its content never goes out at a default level.
  void Print() override;
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  [[nodiscard]] Error SetSync(std::string_view key,
                              std::string_view value) override;
  // No statistics.
  std::map<std::string, std::string> Stats() override { return {}; }

  // The table itself.
  MemTable& DB() { return table_; }

 private:
  Error del(std::string_view key, const char* op);
  MemTable table_;
};

// Creator under "memdb": ignores its arguments, never fails.
Result<std::unique_ptr<GoMemDB>> NewGoMemDB(const std::string& name,
                                            const std::string& dir,
                                            int64_t cache);

// Writes queued for a GoMemDB. Write replays them in order (deletions
// through Delete, the rest through Set), never stops early, keeps the queue,
// and reports the first failure.
class memBatch : public Batch {
 public:
  explicit memBatch(GoMemDB* db) : db_(db) {}
  void Delete(std::string_view key) override;
  void Reset() override;
  void Set(std::string_view key, std::string_view value) override;
  int64_t ValueLen() const override { return len_; }
  int64_t ValueSize() const override { return size_; }
  [[nodiscard]] Error Write() override;

 private:
  struct kv {
    std::string k;
    std::optional<std::string> v;  // absent: a deletion
  };
  GoMemDB* db_;
  std::vector<kv> writes_;
  int64_t size_ = 0;
  int64_t len_ = 0;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_MEMDB_H_
