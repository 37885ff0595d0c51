// An in-process node running the exchange contract, for tests and
// benchmarks.
//
// It holds in-memory state and local stores (db::MemKV) and a queue API
// stand-in (client::MemQueueAPI) that answers the built-in configuration
// (the text titled "quarnel") and the current block's header, and runs
// each transaction the way a node does:
//
//   node::Node n;
//   n.Fund("token", "MOLT", addr, 100 * kUnit);      // inside the exchange
//   node::Executed e = n.Run(signedTx);              // check, exec, local
//   if (!e.err) ... e.receipt, e.local ...
//   n.Undo(e);                                       // local step undone
//
// Run: the signature (unless switched off), Allow and CheckTx; then Begin
// on the state store, Exec; on success the receipt's writes are applied and
// kept (Commit), on failure every state change of the transaction is rolled
// back; then ExecLocal with the receipt's ty and logs, whose writes reach
// the local store as the step makes them, and the returned set's rollback
// record (its last entry) is stored there. Transactions
// take consecutive positions in the current block; NextBlock starts the
// next one.
//
// The process's configuration is built once (Config) and the exchange is
// registered for it then; code that registers the exchange itself must not
// also use this node in the same process.
//
// Thread safety: none; one node per task. Stores are owned by the node.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_NODE_NODE_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_NODE_NODE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/mem_api.h"
#include "common/crypto/crypto.h"
#include "common/db/mem_kv.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "system/dapp/driver.h"

namespace quarnel::node {

// The built-in configuration with the exchange registered; built on the
// first call.
const config::QuarnelConfigPtr& Config();

// What running one transaction gave.
struct Executed {
  pb::Transaction tx;
  int64_t height = 0;
  int index = 0;
  // Nil when the transaction executed; else the error of the signature
  // check (config::ErrSign), Allow, CheckTx or Exec.
  Error err;
  pb::Receipt receipt;   // the receipt of Exec (empty on failure)
  pb::ReceiptData data;  // its ty and logs, as handed to the local step
  pb::LocalDBSet local;  // the local step's writes, as stored
};

// A fresh secp256k1 key, made at run time and held only in memory, and the
// exchange transactions it signs (formatted with a fresh nonce and the
// minimum fee).
class Signer {
 public:
  // Stops the program when the scheme cannot make a key or the key made
  // cannot sign.
  Signer();
  const std::string& addr() const { return addr_; }
  pb::Transaction Limit(const pb::LimitOrder& order) const;
  pb::Transaction Market(const pb::MarketOrder& order) const;
  pb::Transaction Revoke(int64_t orderID) const;

 private:
  pb::Transaction Signed(std::string_view action,
                         const google::protobuf::Message& record) const;
  std::shared_ptr<const crypto::PrivKey> priv_;
  std::string addr_;
};

class Node {
 public:
  // The first block is at `height` with time `blocktime`.
  explicit Node(int64_t height = 1, int64_t blocktime = 1700000000);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Credits amount of the asset (execer, symbol) to addr's account inside
  // the exchange (GenesisInitExec). ErrAmount for an amount not in
  // (0, 10^17); the ledger's errors otherwise.
  [[nodiscard]] Error Fund(std::string_view execer, std::string_view symbol,
                           std::string_view addr, int64_t amount);

  // Runs tx at the next position of the current block.
  Executed Run(const pb::Transaction& tx);
  // Undoes e's local step (ExecDelLocal; its writes reach the local store
  // as it makes them, the deletion of the rollback record after). Gives the
  // step's error.
  [[nodiscard]] Error Undo(const Executed& e);
  // A named query of the exchange with its parameter record.
  [[nodiscard]] dapp::QueryResult Query(std::string_view name,
                                        const google::protobuf::Message& param);
  // The same with the parameter already encoded (as a node's QueryChain
  // receives it).
  [[nodiscard]] dapp::QueryResult QueryEncoded(std::string_view name,
                                               std::string_view param);

  // Starts the next block: height + 1, time + dt, position 0.
  void NextBlock(int64_t dt = 1);
  // Gives the current block the time t (seconds since the epoch); meant
  // before its first transaction, as a node stamps a block it executes.
  void SetBlockTime(int64_t t);

  // addr's account of the asset inside the exchange.
  pb::Account ExecAccount(std::string_view execer, std::string_view symbol,
                          std::string_view addr);
  // The exchange's executor address.
  const std::string& ExecAddr() const { return execaddr_; }

  // Whether Run checks signatures (default true); benchmarks that measure
  // the contract alone switch it off.
  void SetCheckSign(bool on) { checkSign_ = on; }

  int64_t height() const { return height_; }
  int64_t blocktime() const { return blocktime_; }
  int index() const { return index_; }
  db::MemKV& state() { return state_; }
  db::MemKV& local() { return local_; }
  client::MemQueueAPI& api() { return api_; }

 private:
  std::unique_ptr<dapp::Driver> NewDriver();

  config::QuarnelConfigPtr cfg_;
  db::MemKV state_;
  db::MemKV local_;
  client::MemQueueAPI api_;
  std::string execaddr_;
  int64_t height_;
  int64_t blocktime_;
  int index_ = 0;
  bool checkSign_ = true;
};

}  // namespace quarnel::node

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_NODE_NODE_H_
