// An in-process stand-in of one Pegasus cluster, for tests and for running
// the Pegasus backend without a cluster: named tables, each a map from hash
// key to its entries ordered by sort key, behind the client interfaces of
// pegasus_client.h. Calls can be made to fail on demand, and every call is
// recorded.
//
// Like a cluster it refuses an empty hash key (ErrPegasusEmptyHashKey) and
// an unknown table (ErrPegasusNoTable); a closed table or client refuses
// every call (ErrPegasusTableClosed, ErrPegasusClientClosed).
//
// Thread safety: every call takes the cluster's lock; clients and tables
// may be used from several threads and keep the cluster alive.
#ifndef QUARNEL_COMMON_DB_PEGASUS_MEM_H_
#define QUARNEL_COMMON_DB_PEGASUS_MEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/pegasus_client.h"

namespace quarnel::db {

inline const Error ErrPegasusEmptyHashKey =
    NewError("pegasus: hash key must not be empty");
inline const Error ErrPegasusNoTable = NewError("pegasus: table not found");
inline const Error ErrPegasusTableClosed = NewError("pegasus: table closed");
inline const Error ErrPegasusClientClosed = NewError("pegasus: client closed");

class MemPegasusCluster
    : public std::enable_shared_from_this<MemPegasusCluster> {
 public:
  enum class Op {
    kOpenTable,
    kGet,
    kSet,
    kDel,
    kMultiGetRange,
    kMultiSet,
    kMultiDel,
    kTableClose,
    kClientClose,
  };
  // One call as the cluster saw it: the hash key (or table name) and the
  // number of sort keys it carried (1 for single calls, the number of
  // entries returned for a range read).
  struct Call {
    Op op;
    std::string key;
    size_t n = 0;
  };

  static std::shared_ptr<MemPegasusCluster> New();

  void CreateTable(const std::string& name);
  // Of the next calls of `op`, lets `skip` succeed and then fails `times`
  // with `err`. A failed write changes nothing.
  void Fail(Op op, Error err, int times = 1, int skip = 0);
  // A confused cluster: every range read whose first bound (the start going
  // forward, the stop in reverse) is not empty also returns the `n` entries
  // just before that bound, in front of its page (which keeps its maximum
  // count). 0: normal reads.
  void SetRangeBack(int64_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    rangeBack_ = n;
  }

  // A factory whose clients reach this cluster (the configuration's meta
  // servers are recorded, not contacted).
  PegasusClientFactory Factory();
  std::vector<PegasusConfig> Configs() const;

  std::vector<Call> Calls() const;
  int Count(Op op) const;
  void ClearCalls();
  // The stored entry, read without a call.
  std::optional<std::string> Lookup(const std::string& table,
                                    std::string_view hashKey,
                                    std::string_view sortKey) const;
  // Entries of a table, all hash keys together.
  size_t Len(const std::string& table) const;

 private:
  friend class MemPegasusClient;
  friend class MemPegasusTable;
  using Entries = std::map<std::string, std::string, std::less<>>;
  using Table = std::map<std::string, Entries, std::less<>>;
  struct Failure {
    Error err;
    int times = 0;
    int skip = 0;
  };

  MemPegasusCluster() = default;
  // Records the call and gives the injected failure for it, if any. Called
  // with mu_ held.
  Error enter(Op op, std::string_view key, size_t n);

  mutable std::mutex mu_;
  std::map<std::string, Table, std::less<>> tables_;
  std::map<Op, Failure> failures_;
  std::vector<Call> calls_;
  std::vector<PegasusConfig> configs_;
  int64_t rangeBack_ = 0;
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_PEGASUS_MEM_H_
