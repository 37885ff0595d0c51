// The store interfaces that every storage backend implements, and what the
// backends share: the range rule of cursors, the prefix upper bound, the
// no-end marker `EmptyValue`, the store base `BaseDB`, the error values, the
// module loggers and the registry of backend creators.
//
// Keys and values are byte strings compared as unsigned bytes, a proper
// prefix sorting first. Bounds of a cursor may be absent (std::nullopt),
// which is distinct from empty: an absent start or end is no bound, an
// empty start admits every key, an empty end admits only the empty key.
//
// Thread safety: whether a store may be used by several threads at once is
// the backend's (see its header); a cursor, a batch and a transaction belong
// to one thread at a time.
#ifndef QUARNEL_COMMON_DB_DB_H_
#define QUARNEL_COMMON_DB_DB_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/init.h"
#include "common/db/arc.h"
#include "common/log/log.h"
#include "types/config/errors.h"

namespace quarnel::db {

using Bytes = std::optional<std::string_view>;

// A missing key: the very same value as config::ErrNotFound, so callers that
// compare with ErrNotFound by identity match it.
inline const Error& ErrNotFoundInDb = config::ErrNotFound;
// Text "ErrIterReleased"; kept for callers that name it.
inline const Error ErrIterReleased = NewError("ErrIterReleased");

// A cursor end bound equal to this, byte for byte, means no end bound.
inline constexpr std::string_view EmptyValue =
    "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF";

// The least byte string greater than every string that begins with
// `prefix`; absent when there is none (empty prefix, or only 0xFF bytes).
std::optional<std::string> bytesPrefix(std::string_view prefix);

// Start-up order of the storage layer: its own values first, then the
// backends register in the system's order.
enum StorageInitRank : int {
  kInitRankStorageCore = kInitRankStorage,
  kInitRankStorageBadger = kInitRankStorage + 1,
  kInitRankStorageLevel = kInitRankStorage + 2,
  kInitRankStorageMem = kInitRankStorage + 3,
  kInitRankStoragePegasus = kInitRankStorage + 4,
  kInitRankStorageSsdb = kInitRankStorage + 5,
};

// Module loggers of the backends ("module" = "db.gobadgerdb", "db.goleveldb",
// "db.memdb", "db.pegasus", "db.ssdb"), made at start.
const log::Logger& BadgerLog();
const log::Logger& LevelLog();
const log::Logger& MemLog();
const log::Logger& PegasusLog();
const log::Logger& SsdbLog();

// The bounds of a cursor after preparation, and the range rule.
struct itBase {
  std::optional<std::string> start;  // inclusive; absent: no lower bound
  std::optional<std::string> end;    // absent: no upper bound
  // The end was derived from a prefix (the prefix's upper bound): it is the
  // least key outside the prefix, so it is not part of the range.
  bool endExclusive = false;
  bool reverse = false;

  // Prepares the bounds: an absent end becomes bytesPrefix(start) (a prefix
  // scan, end exclusive); then an end equal to EmptyValue becomes absent,
  // also one derived from the start (a start whose upper bound is the
  // marker has no end bound).
  static itBase Prepare(Bytes start, Bytes end, bool reverse);

  // Whether `key` lies inside the range: at or after start, and at or before
  // end (strictly before a prefix-derived end).
  bool checkKey(std::string_view key) const;
};

// A cursor over a key range. A new cursor is not positioned: Rewind or Seek
// positions it (Next on a new cursor acts as Rewind). Key and Value may point
// into the store and stay valid only until the cursor moves or closes; they
// are empty when the cursor stands on no entry.
class Iterator {
 public:
  virtual ~Iterator() = default;
  // Releases the cursor and what it holds; later moves report false.
  virtual void Close() = 0;
  // The last error the cursor met, if the backend records any.
  virtual ::quarnel::Error Error() const = 0;
  virtual bool IsReverse() const = 0;
  virtual std::string_view Key() const = 0;
  // One step in the iteration direction; whether the cursor then stands on
  // an entry of the range.
  virtual bool Next() = 0;
  // Always absent.
  virtual Bytes Prefix() const { return std::nullopt; }
  // To the first entry in the iteration direction; reports as Next.
  virtual bool Rewind() = 0;
  // To the first entry of the range at or after `key`, in either direction.
  virtual bool Seek(std::string_view key) = 0;
  // The cursor stands on an entry whose key passes the range rule.
  virtual bool Valid() const = 0;
  virtual std::string_view Value() const = 0;
  // A copy of the current value, owned by the caller.
  virtual std::string ValueCopy() const { return std::string(Value()); }
};

// Writes collected for one application. Set and Delete report nothing; a
// failure shows in Write.
class Batch {
 public:
  virtual ~Batch() = default;
  virtual void Delete(std::string_view key) = 0;
  // Discards the queued writes and sets both counters to 0.
  virtual void Reset() = 0;
  virtual void Set(std::string_view key, std::string_view value) = 0;
  // Value bytes queued plus one per deletion.
  virtual int64_t ValueLen() const = 0;
  // Key and value bytes queued.
  virtual int64_t ValueSize() const = 0;
  [[nodiscard]] virtual ::quarnel::Error Write() = 0;
};

// A transaction of a store.
class TxKV {
 public:
  virtual ~TxKV() = default;
  // Not supported: stops with "Begin not impl".
  virtual void Begin();
  // Makes the transaction's writes visible and ends it.
  [[nodiscard]] virtual Error Commit() = 0;
  // A value as seen inside the transaction; missing: ErrNotFoundInDb.
  [[nodiscard]] virtual Result<std::string> Get(std::string_view key) = 0;
  virtual std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                                 bool reverse) = 0;
  // Discards the transaction's writes and ends it.
  virtual void Rollback() = 0;
  [[nodiscard]] virtual Error Set(std::string_view key,
                                  std::string_view value) = 0;
};

using Cache = ArcCache<std::string, std::string>;

// A store.
class DB {
 public:
  virtual ~DB() = default;
  virtual void Begin() = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<TxKV>> BeginTx() = 0;
  // Releases the store; later operations fail.
  virtual void Close() = 0;
  [[nodiscard]] virtual Error Commit() = 0;
  // Compacts the keys from start (inclusive) to limit (exclusive); absent
  // bounds are open.
  [[nodiscard]] virtual Error CompactRange(Bytes start, Bytes limit) = 0;
  [[nodiscard]] virtual Error Delete(std::string_view key) = 0;
  [[nodiscard]] virtual Error DeleteSync(std::string_view key) = 0;
  // The stored value; a missing key gives ErrNotFoundInDb.
  [[nodiscard]] virtual Result<std::string> Get(std::string_view key) = 0;
  // The base's cache, or null before SetCacheSize.
  virtual Cache* GetCache() = 0;
  // A cursor over the range, bounds prepared as itBase::Prepare says.
  virtual std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                                 bool reverse) = 0;
  virtual std::unique_ptr<Batch> NewBatch(bool sync) = 0;
  // Writes the store's content to the debug log, where supported.
  virtual void Print() = 0;
  virtual void Rollback() = 0;
  [[nodiscard]] virtual Error Set(std::string_view key,
                                  std::string_view value) = 0;
  virtual void SetCacheSize(int64_t size) = 0;
  [[nodiscard]] virtual Error SetSync(std::string_view key,
                                      std::string_view value) = 0;
  virtual std::map<std::string, std::string> Stats() = 0;
};

// Defaults every backend shares. The cache is made once by SetCacheSize and
// consulted by no read or write; SetCacheSize is for one owner (no lock).
class BaseDB : public DB {
 public:
  // Stops with "Begin not impl".
  void Begin() override;
  // Stops with "BeginTx not impl".
  Result<std::unique_ptr<TxKV>> BeginTx() override;
  // Stops with "Commit not impl".
  Error Commit() override;
  // Stops with "CompactRange not impl".
  Error CompactRange(Bytes start, Bytes limit) override;
  Cache* GetCache() override { return cache_.get(); }
  // Stops with "Rollback not impl".
  void Rollback() override;
  // Makes a cache of `size` entries unless one exists; a size of zero or
  // less stops with "Must provide a positive size".
  void SetCacheSize(int64_t size) override;

 private:
  std::unique_ptr<Cache> cache_;
};

// A backend's creator: (name, dir, cache) as the backend reads them.
using dbCreator = std::function<Result<std::unique_ptr<DB>>(
    const std::string& name, const std::string& dir, int64_t cache)>;

// Files `creator` under `backend`. Without `force` a taken name keeps its
// first creator and the call changes nothing; with `force` it is replaced.
// Registration happens while the process starts (no lock).
void registerDBCreator(const std::string& backend, dbCreator creator,
                       bool force);

// The registry: driver name to creator. Read-only after start.
const std::map<std::string, dbCreator>& backends();

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_DB_H_
