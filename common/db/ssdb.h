// The SSDB backend ("ssdb"): the store interfaces over one or more SSDB
// servers, reached through the SSDB client (ssdb_client.h). `dir` lists the
// servers as host:port separated by ","; every operation goes to the next
// connection of the store's pool, round-robin.
//
// Errors: Get passes the client's errors on unchanged (a missing key is
// ErrNotFoundInDb); Set, Delete and a batch's Write log them first under
// "db.ssdb" ("Set", "Delete", "Write (multi_set)", "Write (multi_del)")
// with the pair ("error", err). Error texts name keys, never values.
//
// Cursors list keys in pages of IteratorPageSize and fetch each value with
// one "get" when Value is first asked for at a position. They follow the
// common range rule (start inclusive; an explicit end inclusive, a
// prefix-derived end exclusive): the server's listings exclude their first
// bound, so a forward cursor with a start first asks whether the start key
// itself is stored (one "rkeys" of at most one key), and a reverse cursor
// with an explicit end lists from just past it. Every key of a page lies in
// the range, so Next reports whether the cursor stands on an entry of the
// range. Keys a server lists that do not come after the last key taken (a
// page listed again, one that begins inside the page before, keys out of
// order) are dropped, so a walk never goes back or shows a key twice; a
// page that holds no new key ends the walk. Failures of a listing or a value
// fetch are logged and end the walk or give an empty value; Error reports none
// of them.
//
// Counters: the process-wide sdbBench counts successful reads and writes;
// each store starts a task that logs them every 300 seconds, until the
// process ends (also after Close).
//
// Thread safety: a store may be used by several threads at once (each
// connection serialises its exchanges); Close must not race other calls. A
// cursor and a batch belong to one thread at a time.
#ifndef QUARNEL_COMMON_DB_SSDB_H_
#define QUARNEL_COMMON_DB_SSDB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/db.h"
#include "common/db/ssdb_bench.h"
#include "common/db/ssdb_client.h"

namespace quarnel::db {

// Keys asked for per listing.
inline constexpr int64_t IteratorPageSize = 10240;
// The one process-wide counter set, shared by every SSDB store.
SsdbBench& sdbBench();

// Logs sdbBench's text at info level, with no pairs; each store runs it
// every kBenchLogPeriod (300 seconds) from its creation on.
void printSsdbBenchmark();

// The valid nodes of a list "host:port,host:port": a part that is not two
// pieces around one ":" logs "invalid ssd url" ("part", the part), a port
// that is not a decimal integer logs "invalid ssd url host port" ("port",
// the piece); both are skipped.
std::vector<SsdbNode> parseSsdbNode(std::string_view url);

class GoSSDB : public BaseDB {
 public:
  ~GoSSDB() override = default;

  // Closes every pool connection; later operations fail.
  void Close() override { pool_->close(); }
  [[nodiscard]] Error Delete(std::string_view key) override;
  [[nodiscard]] Error DeleteSync(std::string_view key) override {
    return Delete(key);
  }
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                         bool reverse) override;
  // The batch ignores `sync`.
  std::unique_ptr<Batch> NewBatch(bool sync) override;
  // Does nothing.
  void Print() override {}
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  [[nodiscard]] Error SetSync(std::string_view key,
                              std::string_view value) override {
    return Set(key, value);
  }
  // No statistics.
  std::map<std::string, std::string> Stats() override { return {}; }

  SDBPool& pool() { return *pool_; }
  const std::vector<SsdbNode>& nodes() const { return nodes_; }

 private:
  friend Result<std::unique_ptr<GoSSDB>> NewGoSSDB(const std::string&,
                                                   const std::string&, int64_t);
  GoSSDB(std::unique_ptr<SDBPool> pool, std::vector<SsdbNode> nodes)
      : pool_(std::move(pool)), nodes_(std::move(nodes)) {}

  std::unique_ptr<SDBPool> pool_;
  std::vector<SsdbNode> nodes_;
};

// Opens a store over the nodes that `dir` lists (name and cache unused):
// no valid node logs "no valid ssdb instance exists, exit!", a failed
// connection logs "connect to ssdb error!" ("ssdb", the first node); both
// fail with ErrDataBaseDamage. Starts the store's counter task.
[[nodiscard]] Result<std::unique_ptr<GoSSDB>> NewGoSSDB(const std::string& name,
                                                        const std::string& dir,
                                                        int64_t cache);

// A cursor over a GoSSDB (see the top of this file). A new cursor holds its
// first page and stands before it.
class ssDBIt : public Iterator {
 public:
  ssDBIt(GoSSDB* db, itBase base);

  // Empties the page.
  void Close() override;
  // Always nil.
  ::quarnel::Error Error() const override { return nullptr; }
  bool IsReverse() const override { return base_.reverse; }
  // Empty when the cursor stands on no key.
  std::string_view Key() const override;
  // To the next key, reading the next page past a full one.
  bool Next() override;
  // To the first key, reading the first page again when the walk has left
  // it; false when the range holds no key.
  bool Rewind() override;
  // To the first key at or after `key` in the iteration direction.
  bool Seek(std::string_view key) override;
  // Stands on a key of the page (each call counts one read).
  bool Valid() const override;
  // The value of the key under the cursor, fetched once per position; empty
  // (logged: "get iterator value error") when the fetch fails or the cursor
  // stands on no key.
  std::string_view Value() const override;

  // The bounds of the first listing, as sent.
  const std::string& begin() const { return begin_; }
  const std::string& end() const { return end_; }
  int64_t pageNo() const { return pageNo_; }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  friend class GoSSDB;

  // Lists one page from `first` to `second` (the server excludes `first`),
  // kept to the range: nextPage_ and tmpEnd_ follow the raw listing.
  // Reports false without changing the page when nothing came back.
  bool initKeys(const std::string& first, const std::string& second);
  // Reads the first page: the start key itself when stored (forward), then
  // the listing of begin_ to end_. Reports false when it failed (logged as
  // "get iterator error", or when read `again` by Rewind as "get iterator
  // next page error") or came back empty.
  bool readFirst(bool again);
  // The first position at or after `from` whose key is at or beyond `key`
  // in the iteration direction; -1 when none.
  int64_t findInPage(std::string_view key, int64_t from) const;
  // Whether `a` comes before `b` in the iteration direction.
  bool before(std::string_view a, std::string_view b) const;
  // Takes `head` and the keys of the raw listing `raw` that lie in the
  // range as the page, and reports true; reports false, keeping the page,
  // when none does. Of `raw` only keys beyond `first` (the listing's first
  // bound; empty: none) and beyond every key taken before them, in the
  // iteration direction, are taken, so a walk never goes back or shows a
  // key twice whatever the server lists. Paging ends at a short listing, a
  // key past the end bound, or a full listing that does not move past
  // `first`.
  bool takePage(std::vector<std::string> raw, std::vector<std::string> head,
                const std::string& first);
  bool inPage() const { return index_ >= 0 && size_t(index_) < keys_.size(); }

  GoSSDB* db_;
  itBase base_;
  std::vector<std::string> keys_;
  int64_t index_ = -1;
  std::string begin_, end_;
  std::string tmpEnd_;
  bool nextPage_ = false;
  int64_t pageNo_ = 0;
  mutable int64_t valueAt_ = -1;  // position whose value value_ holds
  mutable std::string value_;
};

// Writes queued for a GoSSDB: each key once, as the last operation done on
// it. Write sends all values in one "multi_set" and all deletions in one
// "multi_del", and keeps the queue.
class ssDBBatch : public Batch {
 public:
  explicit ssDBBatch(GoSSDB* db) : db_(db) {}
  void Delete(std::string_view key) override;
  void Reset() override;
  // Keeps a copy of the value.
  void Set(std::string_view key, std::string_view value) override;
  // The number of queued values.
  int64_t ValueLen() const override { return int64_t(batchset_.size()); }
  // Key and value bytes of every Set and Delete since the last Reset.
  int64_t ValueSize() const override { return size_; }
  [[nodiscard]] Error Write() override;

 private:
  GoSSDB* db_;
  std::map<std::string, std::string> batchset_;
  std::map<std::string, bool> batchdel_;
  int64_t size_ = 0;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_SSDB_H_
