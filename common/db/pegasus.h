// The Pegasus backend ("pegasus"): one table of a Pegasus cluster, reached
// through the client interfaces of pegasus_client.h.
//
// Key mapping: a key's hash key is its first HashKeyLen (24) bytes (the
// whole key when shorter) and its sort key is the whole key, so the keys of
// one hash key are exactly those that begin with it. An empty key has an
// empty hash key, which the client refuses.
//
// Cursors read in pages of IteratorPageSize entries within one hash key:
// Pegasus orders keys only inside a hash key. The start is inclusive; the
// end is exclusive at the cluster (a key equal to an explicit end is not
// listed). A cursor whose range can hold keys of more than one hash key
// lists nothing and reports ErrPegasusRange from Error, instead of silently
// listing only part of the range. That is a range without a start or
// without an end (unless the start's hash key is 24 bytes of 0xFF); a start
// of 24 bytes or more with an end past the upper bound of its first 24
// bytes; and a start s shorter than 24 bytes with an end other than s
// followed by one zero byte: such a start is a hash key holding only the
// key s, and the range [s, s "\x00") holds s alone. A range whose end is at
// or before its start is empty and reads nothing. A failed page read also
// shows in Error. A Seek that finds nothing leaves the cursor past the end.
// Entries a page holds that do not come after the last one taken (a page
// returned again, or out of order) are dropped, so a walk never goes back
// or shows a key twice; a page of nothing new ends the walk.
//
// Batches write one multi-set and one multi-delete per hash key. Pegasus
// makes only the writes of one hash key atomic: a failed group stops the
// Write, and the groups written before it stay written.
//
// Counters: every store of the process counts its reads and writes in
// pdbBench; each store opened starts a task that logs them every period
// (300 seconds unless the opener asks otherwise) until the process ends.
//
// Errors: a missing key is ErrNotFoundInDb; client errors are returned as
// the client gives them (Set, Delete and Write log them first under
// "db.pegasus"). After Close every operation fails with ErrPegasusClosed.
//
// Thread safety: the store may be used by several threads at once (the
// client serialises what it must); Close must not race other calls. Cursors
// and batches belong to one thread at a time.
#ifndef QUARNEL_COMMON_DB_PEGASUS_H_
#define QUARNEL_COMMON_DB_PEGASUS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/db.h"
#include "common/db/pegasus_client.h"
#include "common/db/ssdb_bench.h"

namespace quarnel::db {

inline constexpr size_t HashKeyLen = 24;
inline constexpr int IteratorPageSize = 10240;

inline const Error ErrPegasusClosed = NewError("pegasus: closed");
inline const Error ErrPegasusNoClient =
    NewError("pegasus: no cluster client linked");
inline const Error ErrPegasusRange =
    NewError("pegasus: range spans more than one hash key");

// The first min(24, len) bytes of `key`; a view into it.
std::string_view getHashKey(std::string_view key);

// `dir` split at every "," (no trimming; an empty text gives one empty
// address).
std::vector<std::string> parsePegasusNodes(std::string_view dir);

// The counters every Pegasus store shares (not those of the SSDB backend).
SsdbBench& pdbBench();

// Wires in the client factory that NewPegasusDB (and so the "pegasus"
// creator) uses; null unwires it. Without one, opening fails.
void SetPegasusClientFactory(PegasusClientFactory factory);

class PegasusIt : public Iterator {
 public:
  // Closing only moves the cursor before its first entry.
  void Close() override { index_ = -1; }
  // The range error or the last failed page read; nil otherwise.
  ::quarnel::Error Error() const override { return err_; }
  bool IsReverse() const override { return base_.reverse; }
  // The current sort key; empty on no entry.
  std::string_view Key() const override;
  // To the next entry of the page, else to the first of the next page when
  // this one was full; false past the last entry. The range rule is not
  // applied.
  bool Next() override;
  // To the first entry, reading the first page again when a later one was
  // read; false when there is no entry.
  bool Rewind() override;
  // To the first entry at or after `key` (forward) or at or before it
  // (reverse), from the cursor on, reading later pages as needed; past the
  // end when there is none, so that Next then reports false.
  bool Seek(std::string_view key) override;
  // Counts one read when on an entry, and applies the range rule.
  bool Valid() const override;
  // The current value; on no entry logs "get iterator value error: index out
  // of bounds" and gives an empty value.
  std::string_view Value() const override;

 private:
  friend class PegasusDB;
  PegasusIt(std::shared_ptr<PegasusTable> table, itBase base);

  // Reads one page from `begin` (inclusive or not) to `stop`; false with
  // the page untouched on a failure (logged, kept in err_) or an empty page.
  // Only entries beyond `after` (the last key of the page before; null: the
  // first page) and beyond each other, in the iteration direction, are
  // kept; a page of none is empty, and a full page whose last key is not
  // beyond `after` is the last one.
  bool readPage(std::string_view begin, bool begin_inclusive,
                std::string_view stop, bool first,
                const std::string* after = nullptr);
  bool cacheNextPage();
  int64_t find(std::string_view key, int64_t from) const;
  bool onEntry() const { return index_ >= 0 && index_ < int64_t(vals_.size()); }

  std::shared_ptr<PegasusTable> table_;
  itBase base_;
  std::string hash_;
  std::vector<PegasusKV> vals_;
  int64_t index_ = -1;
  bool nextPage_ = false;
  std::string tmpEnd_;
  int64_t pageNo_ = 0;
  ::quarnel::Error err_;
};

class PegasusDB : public BaseDB {
 public:
  ~PegasusDB() override;

  // Closes the table, then the client; failures are logged as "Close".
  void Close() override;
  [[nodiscard]] Error Delete(std::string_view key) override;
  [[nodiscard]] Error DeleteSync(std::string_view key) override {
    return Delete(key);
  }
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  // Always a cursor; one that cannot read its range reports why in Error.
  std::unique_ptr<db::Iterator> Iterator(Bytes start, Bytes end,
                                         bool reverse) override;
  // `sync` is ignored.
  std::unique_ptr<Batch> NewBatch(bool sync) override;
  void Print() override {}
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  [[nodiscard]] Error SetSync(std::string_view key,
                              std::string_view value) override {
    return Set(key, value);
  }
  std::map<std::string, std::string> Stats() override { return {}; }

  const PegasusConfig& Config() const { return cfg_; }
  const std::string& Name() const { return name_; }

 private:
  friend Result<std::unique_ptr<PegasusDB>> OpenPegasusDB(
      const std::string&, const std::string&, const PegasusClientFactory&,
      std::chrono::nanoseconds);
  PegasusDB() = default;

  PegasusConfig cfg_;
  std::string name_;
  std::unique_ptr<PegasusClient> client_;
  std::shared_ptr<PegasusTable> table_;
};

// Opens the table `name` on the cluster whose meta servers `dir` lists,
// with a client from `factory`, and starts the store's counter task with
// the given period. A table that cannot be opened (or no client) is logged
// as "connect to pegasus error!" and gives ErrDataBaseDamage.
Result<std::unique_ptr<PegasusDB>> OpenPegasusDB(
    const std::string& name, const std::string& dir,
    const PegasusClientFactory& factory,
    std::chrono::nanoseconds benchPeriod = kBenchLogPeriod);

// OpenPegasusDB with the wired factory; `cache` is not used.
Result<std::unique_ptr<PegasusDB>> NewPegasusDB(const std::string& name,
                                                const std::string& dir,
                                                int64_t cache);

// Pending writes; each key holds only its last operation. Values are
// copied. Write keeps them: a second Write sends them again.
class PegasusBatch : public Batch {
 public:
  explicit PegasusBatch(std::shared_ptr<PegasusTable> table)
      : table_(std::move(table)) {}
  void Delete(std::string_view key) override;
  void Reset() override;
  void Set(std::string_view key, std::string_view value) override;
  // The number of pending puts (deletions are not counted).
  int64_t ValueLen() const override { return int64_t(batchset_.size()); }
  int64_t ValueSize() const override { return size_; }
  [[nodiscard]] Error Write() override;

 private:
  std::shared_ptr<PegasusTable> table_;
  std::map<std::string, std::string, std::less<>> batchset_;
  std::set<std::string, std::less<>> batchdel_;
  int64_t size_ = 0;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_PEGASUS_H_
