// What the Pegasus backend asks of a Pegasus cluster client: open a table by
// name, and on a table single reads and writes, range reads within one hash
// key, and writes of several sort keys under one hash key.
//
// No cluster client is linked into this system; pegasus_mem.h holds an
// in-process stand-in of one cluster. A client for a real cluster implements
// these two interfaces and is wired in with SetPegasusClientFactory
// (pegasus.h).
//
// Keys: a value lives under a hash key (which picks the partition) and a
// sort key (which orders the entries of one hash key, bytewise). A client
// refuses an empty hash key with an error. Calls block until the cluster
// answers or the client gives up; the client's own retries and deadlines
// apply.
//
// Thread safety: a client and its tables may be used by several threads at
// once.
#ifndef QUARNEL_COMMON_DB_PEGASUS_CLIENT_H_
#define QUARNEL_COMMON_DB_PEGASUS_CLIENT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quarnel::db {

// The client configuration: the cluster's meta servers, as "host:port".
struct PegasusConfig {
  std::vector<std::string> MetaServers;
};

// Options of a range read.
struct MultiGetOptions {
  // At most this many entries (0 or less: the client's own limit).
  int MaxFetchCount = 0;
  // At most this many bytes of keys and values (0 or less: no limit).
  int MaxFetchSize = 0;
  bool StartInclusive = true;
  bool StopInclusive = false;
  // Read from the stop end towards the start.
  bool Reverse = false;
};

struct PegasusKV {
  std::string SortKey;
  std::string Value;
};

// The entries of a range read, in the read's direction (ascending sort keys,
// descending when Reverse), and whether the range held no more.
struct MultiGetResult {
  std::vector<PegasusKV> Kvs;
  bool AllFetched = true;
};

// An open table. Every call after Close fails.
class PegasusTable {
 public:
  virtual ~PegasusTable() = default;
  // The value, or absent when the table holds none.
  [[nodiscard]] virtual Result<std::optional<std::string>> Get(
      std::string_view hashKey, std::string_view sortKey) = 0;
  [[nodiscard]] virtual Error Set(std::string_view hashKey,
                                  std::string_view sortKey,
                                  std::string_view value) = 0;
  // Deleting an absent entry succeeds.
  [[nodiscard]] virtual Error Del(std::string_view hashKey,
                                  std::string_view sortKey) = 0;
  // The entries of `hashKey` whose sort keys lie between the two bounds,
  // each inclusive or not as the options say. An empty start sort key is no
  // lower bound, an empty stop sort key no upper bound.
  [[nodiscard]] virtual Result<MultiGetResult> MultiGetRange(
      std::string_view hashKey, std::string_view startSortKey,
      std::string_view stopSortKey, const MultiGetOptions& options) = 0;
  // Writes values[i] under sortKeys[i], all in one call; the two lists have
  // the same length.
  [[nodiscard]] virtual Error MultiSet(
      std::string_view hashKey, const std::vector<std::string_view>& sortKeys,
      const std::vector<std::string_view>& values) = 0;
  [[nodiscard]] virtual Error MultiDel(
      std::string_view hashKey,
      const std::vector<std::string_view>& sortKeys) = 0;
  [[nodiscard]] virtual Error Close() = 0;
};

class PegasusClient {
 public:
  virtual ~PegasusClient() = default;
  // The table `name`; an error when the cluster cannot be reached or does
  // not know the table.
  [[nodiscard]] virtual Result<std::shared_ptr<PegasusTable>> OpenTable(
      std::string_view name) = 0;
  [[nodiscard]] virtual Error Close() = 0;
};

// Makes a client for a configuration. Making one contacts nothing; opening a
// table does.
using PegasusClientFactory =
    std::function<std::unique_ptr<PegasusClient>(const PegasusConfig&)>;

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_PEGASUS_CLIENT_H_
