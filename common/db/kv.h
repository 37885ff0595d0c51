// The contract interfaces of the storage layer: the node's state store as
// contracts see it (`KV`) and its local store (`KVDB`).
//
// The node supplies the objects behind these interfaces; the account ledger,
// the contract framework, the table layer and the exchange contract read and
// write through them. `MemKV` (mem_kv.h) is the in-memory implementation for
// tests and the test node.
//
// Keys and values are byte strings compared as unsigned bytes, a proper
// prefix sorting first. An empty value and an absent one are the same thing
// here (the records' presence rule): `Set` with an empty value removes the
// key, so a store never holds an empty value.
#ifndef QUARNEL_COMMON_DB_KV_H_
#define QUARNEL_COMMON_DB_KV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quarnel::db {

// Listing directions of `KVDB::List`.
inline constexpr int32_t ListDESC = 0;  // descending key order
inline constexpr int32_t ListASC = 1;   // ascending key order
inline constexpr int32_t ListSeek = 2;  // ascending, from `key` inclusive

// The state store. Implementations say whether they may be shared between
// threads.
class KV {
 public:
  virtual ~KV() = default;

  virtual void Begin() = 0;
  [[nodiscard]] virtual Error Commit() = 0;
  // The stored value; a missing key gives `ErrNotFound` (types/config/errors.h)
  // by identity, any other error is a failure of the store.
  [[nodiscard]] virtual Result<std::string> Get(std::string_view key) = 0;
  virtual void Rollback() = 0;
  // Stores `value` under `key`; an empty value removes the key.
  [[nodiscard]] virtual Error Set(std::string_view key,
                                  std::string_view value) = 0;
  // Set that also gives the value the key held before in `*old` (nullopt:
  // the key was absent; removing an absent key then writes nothing). A
  // failed read writes nothing and gives the store's error; a failed write
  // gives its error with `*old` as read. This one is Get, then Set through
  // this object; a store may do both in one step.
  [[nodiscard]] virtual Error Exchange(std::string_view key,
                                       std::string_view value,
                                       std::optional<std::string>* old);
};

// The local store: a `KV` that also lists and counts by prefix. Callers that
// hold a `KV` ask whether it offers listing with dynamic_cast<KVDB*>.
class KVDB : public KV {
 public:
  // The values of entries whose keys begin with `prefix`, in `direction`
  // order, at most `count` of them (a `count` of 0 or less: no limit). With
  // `key` present the listing continues after `key` (ListASC, ListDESC: the
  // entry at `key` is not returned again) or starts at it (ListSeek). Never
  // returns an entry outside `prefix`. An unknown direction gives
  // ErrInvalidParam (types/config/errors.h).
  [[nodiscard]] virtual Result<std::vector<std::string>> List(
      std::string_view prefix, std::optional<std::string_view> key,
      int32_t count, int32_t direction) = 0;
  // The number of keys that begin with `prefix`.
  virtual int64_t PrefixCount(std::string_view prefix) = 0;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_KV_H_
