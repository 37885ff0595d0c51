// In-memory state and local stores for tests and the test node.
//
// `MemKV` is a `KVDB` (and so a `KV`) over the in-memory backend (memdb.h):
// `Get` of a missing key gives `ErrNotFound` by identity, `Set` with an empty
// value deletes, `List` stays inside its prefix and continues strictly after
// its start key. `Begin` opens a transaction that `Rollback` undoes and
// `Commit` keeps; without `Begin`, writes apply at once and `Commit`/`Rollback`
// do nothing. One transaction at a time: a second `Begin` keeps the first one
// open.
//
// `FaultyKV` wraps another `KVDB` and fails chosen reads, writes and listings
// with chosen errors, to test callers' failure paths.
//
// Thread safety: `MemKV` may be used from several threads at once (one
// reader/writer lock: the table's own, which also guards the undo record).
// `FaultyKV` forwards to its inner store; set its hooks before sharing it.
#ifndef QUARNEL_COMMON_DB_MEM_KV_H_
#define QUARNEL_COMMON_DB_MEM_KV_H_

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "common/db/kv.h"
#include "common/db/memdb.h"

namespace quarnel::db {

class MemKV : public KVDB {
 public:
  MemKV() = default;
  MemKV(const MemKV&) = delete;
  MemKV& operator=(const MemKV&) = delete;

  void Begin() override;
  [[nodiscard]] Error Commit() override;
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  void Rollback() override;
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  // One walk of the table for the old value and the write; never fails.
  [[nodiscard]] Error Exchange(std::string_view key, std::string_view value,
                               std::optional<std::string>* old) override;
  [[nodiscard]] Result<std::vector<std::string>> List(
      std::string_view prefix, std::optional<std::string_view> key,
      int32_t count, int32_t direction) override;
  int64_t PrefixCount(std::string_view prefix) override;

  // Every stored entry in key order (for tests that compare whole stores).
  std::map<std::string, std::string> Snapshot() const;
  size_t size() const;

 private:
  mutable GoMemDB db_;
  // The table's lock keeps the undo record in step with the data (writers
  // hold it exclusively, readers shared): each call locks once.
  MemTable& table_ = db_.DB();
  // Old values of keys written since Begin (nullopt: the key was absent).
  std::optional<std::map<std::string, std::optional<std::string>, std::less<>>>
      undo_ QUARNEL_GUARDED_BY(table_.Mu());
};

// A store that fails on demand. A hook that returns a non-nil error makes the
// operation fail with it without reaching the inner store; an empty hook (the
// default) passes the call through.
class FaultyKV : public KVDB {
 public:
  using Hook = std::function<Error(std::string_view key)>;

  // `inner` must outlive this object.
  explicit FaultyKV(KVDB* inner) : inner_(inner) {}

  Hook get_fault;   // called with the key of each Get
  Hook set_fault;   // called with the key of each Set
  Hook list_fault;  // called with the prefix of each List

  void Begin() override { inner_->Begin(); }
  [[nodiscard]] Error Commit() override { return inner_->Commit(); }
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
  void Rollback() override { inner_->Rollback(); }
  [[nodiscard]] Error Set(std::string_view key,
                          std::string_view value) override;
  [[nodiscard]] Result<std::vector<std::string>> List(
      std::string_view prefix, std::optional<std::string_view> key,
      int32_t count, int32_t direction) override;
  int64_t PrefixCount(std::string_view prefix) override {
    return inner_->PrefixCount(prefix);
  }

  // A hook failing every key that begins with `prefix` with `err`.
  static Hook FailPrefix(std::string prefix, Error err);
  // A hook that lets `n` calls pass and fails every later one with `err`.
  static Hook FailAfter(int n, Error err);

 private:
  KVDB* inner_;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_MEM_KV_H_
