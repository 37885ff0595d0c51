// Contract drivers: how a node runs a contract.
//
// A node makes a driver with the constructor filed in the driver registry
// (register.h), hands it the environment of the block being executed, and
// calls it for each transaction:
//
//   std::unique_ptr<Driver> d = entry->create();
//   d->SetAPI(api);                  // first: the configuration comes from it
//   d->SetStateDB(state);            // before Exec
//   d->SetLocalDB(local);            // before Exec, the local steps, Query
//   d->SetEnv(height, blocktime, difficulty);
//   d->SetTxs(txs); d->SetBlockInfo(parent, mainHash, mainHeight);
//   if (!d->Allow(tx, i) && !d->CheckTx(tx, i)) {
//     auto [receipt, err] = d->Exec(tx, i);
//     ReceiptData rd;  // ty and logs of receipt
//     auto [set, lerr] = d->ExecLocal(tx, &rd, i);   // store set->kv()
//   }
//   // undoing the block: d->ExecDelLocal(tx, &rd, i), store its writes
//
// A contract embeds DriverBase, supplies GetDriverName, and lists its
// handlers in ListMethods ("Exec_<Action>", "ExecLocal_<Action>",
// "ExecDelLocal_<Action>", "Query_<Query>"); its constructor binds itself
// and its executor type:
//
//   class Exchange : public DriverBase {
//    public:
//     Exchange() { SetChild(this);
//     SetExecutorType(LoadExecutorType("exchange")); } std::string
//     GetDriverName() const override { return "exchange"; } void
//     ListMethods(types::MethodTable& t) const override {
//       DriverBase::ListMethods(t);
//       QUARNEL_EXEC(t, Exchange, LimitOrder);
//     }
//     ...
//   };
//
// and the contract's registration hands the handlers to its executor type
// once (ety->InitFuncList(types::ListMethod(driver))), where Exec and the
// local steps find them by name.
//
// Ownership: a driver refers to the stores, the APIs, the configuration and
// the executor type without owning them (they must outlive their use); it
// owns its native-coin ledger and its ExecutorAPI.
//
// Thread safety: none. A driver holds one block's and one transaction's
// environment and serves one task at a time; drivers made separately are
// independent.
#ifndef QUARNEL_SYSTEM_DAPP_DRIVER_H_
#define QUARNEL_SYSTEM_DAPP_DRIVER_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "base/error.h"
#include "client/api/api.h"
#include "client/queue_protocol.h"
#include "common.pb.h"
#include "common/db/kv.h"
#include "system/dapp/kvcreator.h"
#include "transaction.pb.h"
#include "types/executor.h"
#include "types/reflect.h"
#include "types/rpc/rpc_client.h"

namespace quarnel::dapp {

using google::protobuf::Message;
using ReceiptResult = Result<std::unique_ptr<pb::Receipt>>;
using LocalResult = Result<std::unique_ptr<pb::LocalDBSet>>;
using QueryResult = Result<std::unique_ptr<Message>>;

class Driver {
 public:
  virtual ~Driver() = default;

  // ErrNotAllow unless the transaction's executor is this driver.
  [[nodiscard]] virtual Error Allow(const pb::Transaction& tx, int index) = 0;
  // Whether local steps run only for receipts of successful execution.
  virtual bool CheckReceiptExecOk() const = 0;
  [[nodiscard]] virtual Error CheckTx(const pb::Transaction& tx, int index) = 0;
  [[nodiscard]] virtual ReceiptResult Exec(const pb::Transaction& tx,
                                           int index) = 0;
  // receipt: the ty and logs of the receipt Exec gave; null counts as ty 0.
  [[nodiscard]] virtual LocalResult ExecDelLocal(const pb::Transaction& tx,
                                                 const pb::ReceiptData* receipt,
                                                 int index) = 0;
  [[nodiscard]] virtual LocalResult ExecLocal(const pb::Transaction& tx,
                                              const pb::ReceiptData* receipt,
                                              int index) = 0;
  // Where the order of local steps matters: 0 by default.
  virtual int64_t ExecutorOrder() const = 0;
  virtual std::string GetActionName(const pb::Transaction& tx) const = 0;
  // The native-coin ledger, bound to the state store (made on first need).
  virtual account::DB* GetCoinsAccount() = 0;
  virtual std::string GetCurrentExecName() const = 0;
  virtual std::string GetDriverName() const = 0;
  virtual api::ExecutorAPI* GetExecutorAPI() const = 0;
  virtual types::ExecutorType* GetExecutorType() const = 0;
  // The handler table of the executor type (types::ExecutorType::
  // GetExecFuncMap): the driver's handlers and the payload's accessors; null
  // without an executor type.
  virtual const types::MethodTable* GetExecFuncMap() const = 0;
  virtual std::string GetName() const = 0;
  // A new empty payload record; null without an executor type.
  virtual std::unique_ptr<Message> GetPayloadValue() const = 0;
  // Whether GetPayloadValue gives a record, without making one (Exec asks
  // this for every transaction). A driver that replaces one of the two
  // replaces the other to agree.
  virtual bool HasPayloadValue() const = 0;
  [[nodiscard]] virtual Result<std::vector<pb::Transaction>> GetTxGroup(
      int index) const = 0;
  virtual const std::vector<pb::Transaction>& GetTxs() const = 0;
  virtual bool IsFree() const = 0;
  virtual bool IsFriend(std::string_view myexec, std::string_view writekey,
                        const pb::Transaction* othertx) const = 0;
  // The named query with its encoded parameter.
  [[nodiscard]] virtual QueryResult Query(std::string_view funcname,
                                          std::string_view params) = 0;
  virtual void SetAPI(client::QueueProtocolAPI* api) = 0;
  virtual void SetBlockInfo(std::string parentHash, std::string mainHash,
                            int64_t mainHeight) = 0;
  virtual void SetCurrentExecName(std::string name) = 0;
  virtual void SetEnv(int64_t height, int64_t blocktime,
                      uint64_t difficulty) = 0;
  virtual void SetExecutorAPI(client::QueueProtocolAPI* api,
                              const rpc::QuarnelClient* grpcClient) = 0;
  virtual void SetLocalDB(db::KVDB* localdb) = 0;
  virtual void SetName(std::string name) = 0;
  virtual void SetReceipt(std::vector<pb::ReceiptData> receipts) = 0;
  virtual void SetStateDB(db::KV* statedb) = 0;
  virtual void SetTxs(std::vector<pb::Transaction> txs) = 0;
};

// Everything of Driver but GetDriverName. Operations that need the
// configuration take it from the queue API's GetConfig and stop with "check
// object is nil (QuarnelConfig)" without an API (or without a
// configuration): the allow rules, Allow, GetTxGroup, GetLastHash,
// GetMainHeight, and SetStateDB/GetCoinsAccount when they make the ledger.
class DriverBase : public Driver, public types::MethodReceiver {
 public:
  // ---- Binding ----

  // The contract's own driver: asked for every operation a contract may
  // replace, and the receiver of every handler call.
  void SetChild(Driver* child);
  void SetExecutorType(types::ExecutorType* ety) { ety_ = ety; }
  void SetIsFree(bool isFree) { isFree_ = isFree; }

  // ---- Admission ----

  // The executor name, without this parallel chain's title, is the driver
  // name.
  bool AllowIsSame(std::string_view execer) const;
  // "user." + a name that passes AllowIsSame.
  bool AllowIsUserDot1(std::string_view execer) const;
  // "user." + driver name + "." + a part without dots.
  bool AllowIsUserDot2(std::string_view execer) const;
  [[nodiscard]] Error Allow(const pb::Transaction& tx, int index) override;
  // The transaction's `to` is the executor address of its execer
  // (ErrToAddrNotSameToExecAddr); an execer over 100 bytes, which has no
  // address, is ErrExecNameNotAllow.
  [[nodiscard]] Error CheckTx(const pb::Transaction& tx, int index) override;
  bool CheckSignatureData(const pb::Transaction& tx, int index) const {
    return true;
  }
  bool CheckReceiptExecOk() const override { return false; }
  bool IsFriend(std::string_view myexec, std::string_view writekey,
                const pb::Transaction* othertx) const override {
    return false;
  }
  int64_t ExecutorOrder() const override { return 0; }

  // ---- Dispatch by name ----

  // "Exec_" + action. ErrActionNotSupport without an executor type, without
  // a payload record, for an action without a handler and when a stop ends
  // the handler (logged "call exec error"); a decoding error is returned.
  [[nodiscard]] ReceiptResult Exec(const pb::Transaction& tx,
                                   int index) override;
  // "ExecLocal_" / "ExecDelLocal_" + action. Never fail: a failure (logged)
  // gives an empty set. When a local step fails or gives no set, the writes
  // it applied through AddRollbackKV/DelRollbackKV are undone first, so the
  // local store is as before the step.
  [[nodiscard]] LocalResult ExecLocal(const pb::Transaction& tx,
                                      const pb::ReceiptData* receipt,
                                      int index) override;
  [[nodiscard]] LocalResult ExecDelLocal(const pb::Transaction& tx,
                                         const pb::ReceiptData* receipt,
                                         int index) override;
  // "Query_" + funcname with params decoded into its record.
  // ErrActionNotSupport for a query without a handler, for a handler that
  // answers nothing and when a stop ends the handler (logged "call query
  // error"); a decoding error is returned.
  [[nodiscard]] QueryResult Query(std::string_view funcname,
                                  std::string_view params) override;

  // ---- Local writes with rollback records ----

  // Applies kvs to the local store at once, in order (deleting absent keys
  // is dropped), and gives them followed by the rollback record of the
  // transaction for executor execer. The record is only collected: whoever
  // stores the returned set stores it. kvs is taken, so its keys and values
  // reach the returned list uncopied (pass std::move of a list not needed
  // after).
  std::vector<pb::KeyValue> AddRollbackKV(const pb::Transaction& tx,
                                          std::string_view execer,
                                          std::vector<pb::KeyValue> kvs);
  // Writes back the old values of the stored rollback record, last first,
  // and gives those writes followed by the record's deletion; nothing and no
  // error without a record. Errors of reading the record are returned with
  // nothing written; config::ErrNotInited without a local store.
  [[nodiscard]] Result<std::vector<pb::KeyValue>> DelRollbackKV(
      const pb::Transaction& tx, std::string_view execer);

  // ---- Transaction-index reads (txindex.cc, txindex.h) ----

  // One listing of the index of req.addr() (flag 0) or of its entries under
  // req.flag() (above 0), from the start (height -1) or after position
  // HeightIndexStr(height, index); count and direction as the local store
  // takes them. Errors: "flag unknown" (flag below 0), "tx does not exist"
  // (nothing listed), the store's listing and decoding errors. Each of the
  // three gives config::ErrNotInited, and no record, without a local store.
  [[nodiscard]] Result<std::unique_ptr<pb::ReplyTxInfos>> GetTxsByAddr(
      const pb::ReqAddr& req);
  // The number of local keys beginning with req.key(); no other error.
  [[nodiscard]] Result<std::unique_ptr<pb::Int64>> GetPrefixCount(
      const pb::ReqKey& req);
  // The Int64 stored under req.key(); 0 when it is absent, empty, unreadable
  // or not an Int64. No other error.
  [[nodiscard]] Result<std::unique_ptr<pb::Int64>> GetAddrTxsCount(
      const pb::ReqKey& req);

  // ---- Environment ----

  void SetAPI(client::QueueProtocolAPI* api) override { api_ = api; }
  void SetBlockInfo(std::string parentHash, std::string mainHash,
                    int64_t mainHeight) override;
  void SetCurrentExecName(std::string name) override {
    curname_ = std::move(name);
  }
  void SetEnv(int64_t height, int64_t blocktime, uint64_t difficulty) override;
  void SetExecutorAPI(client::QueueProtocolAPI* api,
                      const rpc::QuarnelClient* grpcClient) override;
  void SetLocalDB(db::KVDB* localdb) override { localdb_ = localdb; }
  void SetName(std::string name) override { name_ = std::move(name); }
  void SetReceipt(std::vector<pb::ReceiptData> receipts) override {
    receipts_ = std::move(receipts);
  }
  void SetStateDB(db::KV* statedb) override;
  void SetTxs(std::vector<pb::Transaction> txs) override {
    txs_ = std::move(txs);
  }

  client::QueueProtocolAPI* GetAPI() const { return api_; }
  db::KV* GetStateDB() const { return statedb_; }
  db::KVDB* GetLocalDB() const { return localdb_; }
  int64_t GetHeight() const { return height_; }
  int64_t GetBlockTime() const { return blocktime_; }
  uint64_t GetDifficulty() const { return difficulty_; }
  const std::string& GetParentHash() const { return parentHash_; }
  const std::vector<pb::ReceiptData>& GetReceipt() const { return receipts_; }
  // The main chain's block hash on a parallel chain, else the parent hash.
  std::string GetLastHash() const;
  // The main chain's height on a parallel chain, else the block height.
  int64_t GetMainHeight() const;

  std::string GetActionName(const pb::Transaction& tx) const override;
  account::DB* GetCoinsAccount() override;
  std::string GetCurrentExecName() const override;
  api::ExecutorAPI* GetExecutorAPI() const override { return execapi_.get(); }
  types::ExecutorType* GetExecutorType() const override { return ety_; }
  const types::MethodTable* GetExecFuncMap() const override;
  std::string GetName() const override;
  std::unique_ptr<Message> GetPayloadValue() const override;
  bool HasPayloadValue() const override {
    return ety_ != nullptr && ety_->HasPayload();
  }
  // The group holding the transaction at index, checked: ErrTxGroupIndex
  // for an index outside the block, ErrTxGroupCount for a groupCount outside
  // 1..20, ErrTxGroupFormat when no group that begins at a head within
  // reach holds index inside the block, else the group check's error.
  [[nodiscard]] Result<std::vector<pb::Transaction>> GetTxGroup(
      int index) const override;
  const std::vector<pb::Transaction>& GetTxs() const override { return txs_; }
  bool IsFree() const override { return isFree_; }

 private:
  config::QuarnelConfigPtr config() const;
  // The bound contract (this driver until SetChild) and the receiver of its
  // handler calls.
  const Driver& child() const {
    return child_ != nullptr ? *child_ : static_cast<const Driver&>(*this);
  }
  types::MethodReceiver& receiver() {
    return childValue_ != nullptr ? *childValue_
                                  : static_cast<types::MethodReceiver&>(*this);
  }
  // The handler of tx's action under prefix in funcs (null: none) and its
  // record, through the executor type.
  types::ActionCall Decoded(const pb::Transaction& tx,
                            const types::MethodTable* funcs,
                            std::string_view prefix) const;
  LocalResult callLocal(std::string_view prefix, const pb::Transaction& tx,
                        const pb::ReceiptData* receipt, int index);
  // Undoes the journaled writes of the current local step, last first.
  void undoLocalStep();

  db::KV* statedb_ = nullptr;
  db::KVDB* localdb_ = nullptr;
  std::unique_ptr<account::DB> coinsaccount_;
  int64_t height_ = 0;
  int64_t blocktime_ = 0;
  std::string parentHash_;
  std::string mainHash_;
  int64_t mainHeight_ = 0;
  std::string name_;
  std::string curname_;
  Driver* child_ = nullptr;
  types::MethodReceiver* childValue_ = nullptr;
  bool isFree_ = false;
  uint64_t difficulty_ = 0;
  client::QueueProtocolAPI* api_ = nullptr;
  std::unique_ptr<api::ExecutorAPI> execapi_;
  std::vector<pb::Transaction> txs_;
  std::vector<pb::ReceiptData> receipts_;
  types::ExecutorType* ety_ = nullptr;
  // Old values of the writes the running local step applied (null outside
  // a dispatched local step).
  Journal* localJournal_ = nullptr;
};

}  // namespace quarnel::dapp

#endif  // QUARNEL_SYSTEM_DAPP_DRIVER_H_
