/*
 * Holds the shared state and helpers that contracts build on: admission by executor name,
 * transaction groups, the block environment and local writes that can be undone. Setters fill in
 * the environment first; whatever goes through config() stops if no API is set, and the name
 * checks need the child bound. Local writes go to localdb_ and are noted in localJournal_, which
 * the by-name dispatch sets for the length of one step so that it can reverse a failed one.
 */
#include "system/dapp/driver.h"

#include <algorithm>
#include <utility>

#include "base/stop.h"
#include "common/address/address.h"
#include "system/dapp/kvcreator.h"
#include "system/dapp/register.h"
#include "types/config/errors.h"
#include "types/exec_name.h"
#include "types/tx.h"

namespace quarnel::dapp {
namespace {

constexpr std::string_view kLocalPrefix = "LODB-";

// The key of the rollback record of tx's local step for execer.
std::string RollbackKey(const pb::Transaction& tx, std::string_view execer) {
  // For "fuzzdapp" the key is "LODB-fuzzdapp-rollback-" followed by the transaction hash. The name
  // passes through GetRealExecName here, while LocalPrefix uses execer as given.
  std::string key(kLocalPrefix);
  key.append(types::GetRealExecName(execer)).append("-rollback-");
  key.append(types::Hash(tx));
  return key;
}

// "exchange" gives "LODB-exchange-".
std::string LocalPrefix(std::string_view execer) {
  std::string p(kLocalPrefix);
  p.append(execer).append("-");
  return p;
}

}  // namespace

// childValue_ becomes null if the child is not a MethodReceiver. Both pointers refer to the same
// object and must be set together.
void DriverBase::SetChild(Driver* child) {
  child_ = child;
  childValue_ = dynamic_cast<types::MethodReceiver*>(child);
}

// Stops instead of returning null, so callers use the result without a check.
config::QuarnelConfigPtr DriverBase::config() const {
  if (api_ == nullptr) Panic("check object is nil (QuarnelConfig)");
  config::QuarnelConfigPtr cfg = api_->GetConfig();
  if (cfg == nullptr) Panic("check object is nil (QuarnelConfig)");
  return cfg;
}

// ---- Admission ----

bool DriverBase::AllowIsSame(std::string_view execer) const {
  config::QuarnelConfigPtr cfg = config();
  std::string_view name = types::GetParaExec(*cfg, execer);
  // Asks the child, so the name compared is that of the actual contract.
  const Driver& c = child();
  return name == c.GetDriverName();
}

// What follows UserKey must be the driver's name in full; a further dotted part makes this false
// and is the case of AllowIsUserDot2.
bool DriverBase::AllowIsUserDot1(std::string_view execer) const {
  config::QuarnelConfigPtr cfg = config();
  std::string_view name = types::GetParaExec(*cfg, execer);
  if (!name.starts_with(types::UserKey)) return false;
  return AllowIsSame(name.substr(types::UserKey.size()));
}

bool DriverBase::AllowIsUserDot2(std::string_view execer) const {
  config::QuarnelConfigPtr cfg = config();
  std::string_view name = types::GetParaExec(*cfg, execer);
  if (!name.starts_with(types::UserKey)) return false;
  std::string_view rest = name.substr(types::UserKey.size());
  // Exactly one dot may remain: "exchange.abc" is compared as "exchange", while "exchange" and
  // "exchange.a.b" are refused.
  if (std::count(rest.begin(), rest.end(), '.') != 1) return false;
  return AllowIsSame(rest.substr(0, rest.find('.')));
}

// Accepts the driver's own name only; the two user forms are not tried here.
Error DriverBase::Allow(const pb::Transaction& tx, int index) {
  if (AllowIsSame(tx.execer())) return nullptr;
  return config::ErrNotAllow;
}

Error DriverBase::CheckTx(const pb::Transaction& tx, int index) {
  // The execer comes from outside; the address derivation would stop the
  // node on a name it refuses.
  if (tx.execer().size() > address::MaxExecNameLength) {
    return config::ErrExecNameNotAllow;
  }
  // A transaction must be addressed to the address derived from its executor name. A name of
  // exactly MaxExecNameLength bytes still gets this far.
  if (tx.to() != ExecAddress(tx.execer())) {
    return config::ErrToAddrNotSameToExecAddr;
  }
  return nullptr;
}

// ---- Groups ----

Result<std::vector<pb::Transaction>> DriverBase::GetTxGroup(int index) const {
  // Example: with 5 transactions, index 3 and a group count of 3, the search tries 3, 2 and 1. A
  // head at 1 gives the group 1 to 3; a head at 3 would need 6 transactions and is a format error.
  const int n = static_cast<int>(txs_.size());
  if (index < 0 || index >= n) return {{}, config::ErrTxGroupIndex};
  const int32_t c = txs_[index].groupcount();
  if (c < 1 || c > types::MaxTxGroupSize) return {{}, config::ErrTxGroupCount};
  config::QuarnelConfigPtr cfgp = config();
  const config::QuarnelConfig& cfg = *cfgp;
  // The head is the nearest transaction at or before index whose header is
  // its own hash; a group that begins further back than c - 1 places
  // cannot hold index.
  int head = -1;
  for (int i = index; i >= 0 && i > index - c; --i) {
    if (txs_[i].header() == types::Hash(txs_[i])) {
      head = i;
      break;
    }
  }
  if (head < 0 || head + c > n) return {{}, config::ErrTxGroupFormat};
  // The checker takes a protobuf list, so the members are copied into one. Height and the
  // configured fee limits take part in the check, so SetEnv must have run for this block.
  pb::Transactions group;
  for (int i = head; i < head + c; ++i) *group.add_txs() = txs_[i];
  if (Error err = types::Check(group, cfg, height_, cfg.GInt("MinFee"),
                               cfg.GInt("MaxFee"))) {
    return {{}, err};
  }
  // Returns copies, so changes by the caller do not reach txs_.
  return {{txs_.begin() + head, txs_.begin() + head + c}, nullptr};
}

// ---- Environment ----

void DriverBase::SetBlockInfo(std::string parentHash, std::string mainHash,
                              int64_t mainHeight) {
  parentHash_ = std::move(parentHash);
  mainHash_ = std::move(mainHash);
  mainHeight_ = mainHeight;
}

void DriverBase::SetEnv(int64_t height, int64_t blocktime,
                        uint64_t difficulty) {
  height_ = height;
  blocktime_ = blocktime;
  difficulty_ = difficulty;
}

void DriverBase::SetExecutorAPI(client::QueueProtocolAPI* api,
                                const rpc::QuarnelClient* grpcClient) {
  execapi_ = api::New(api, grpcClient);
}

void DriverBase::SetStateDB(db::KV* statedb) {
  // The account is created once and kept; later calls only point it at the new store. The first
  // call needs the API to be set.
  if (coinsaccount_ == nullptr) {
    coinsaccount_ = account::NewCoinsAccount(config());
  }
  statedb_ = statedb;
  coinsaccount_->SetDB(statedb);
}

// Creates the account on first use with the current statedb_; a later SetStateDB moves it to the
// new store.
account::DB* DriverBase::GetCoinsAccount() {
  if (coinsaccount_ == nullptr) {
    coinsaccount_ = account::NewCoinsAccount(config());
    coinsaccount_->SetDB(statedb_);
  }
  return coinsaccount_.get();
}

// On a para chain the main chain's hash counts, otherwise the parent block's. GetMainHeight
// chooses in the same way.
std::string DriverBase::GetLastHash() const {
  return config()->IsPara() ? mainHash_ : parentHash_;
}

int64_t DriverBase::GetMainHeight() const {
  return config()->IsPara() ? mainHeight_ : height_;
}

std::string DriverBase::GetActionName(const pb::Transaction& tx) const {
  return types::ActionName(tx);
}

// Falls back to the driver's name until a current name is set.
std::string DriverBase::GetCurrentExecName() const {
  if (!curname_.empty()) return curname_;
  return child().GetDriverName();
}

std::string DriverBase::GetName() const {
  if (!name_.empty()) return name_;
  return child().GetDriverName();
}

// Null without an executor type; callers have to handle that.
const types::MethodTable* DriverBase::GetExecFuncMap() const {
  return ety_ == nullptr ? nullptr : &ety_->GetExecFuncMap();
}

std::unique_ptr<Message> DriverBase::GetPayloadValue() const {
  return ety_ == nullptr ? nullptr : ety_->GetPayload();
}

// ---- Local writes with rollback records ----

std::vector<pb::KeyValue> DriverBase::AddRollbackKV(
    const pb::Transaction& tx, std::string_view execer,
    std::vector<pb::KeyValue> kvs) {
  KVCreator creator(localdb_, LocalPrefix(execer), RollbackKey(tx, execer));
  // Attached before the first write, so a step that fails later can have every one of them
  // reversed.
  creator.SetJournal(localJournal_);
  creator.AddListNoPrefix(std::move(kvs));
  // Comes after the pairs so that the record covers them all.
  creator.AddRollbackKV();
  return creator.TakeKVList();
}

Result<std::vector<pb::KeyValue>> DriverBase::DelRollbackKV(
    const pb::Transaction& tx, std::string_view execer) {
  // Reached straight from a contract's ExecDelLocal, outside the dispatch
  // that turns stops into errors.
  if (localdb_ == nullptr) return {{}, config::ErrNotInited};
  KVCreator creator(localdb_, LocalPrefix(execer), RollbackKey(tx, execer));
  // The record is read before anything is written: if it is missing or unreadable, the store stays
  // untouched.
  auto [old, err] = creator.GetRollbackKVList();
  if (err) return {{}, err};
  creator.SetJournal(localJournal_);
  // One more than the old pairs, for the removal of the record itself.
  creator.Reserve(old.size() + 1);
  for (const auto& kv : old) creator.AddNoPrefix(kv.key(), kv.value());
  creator.DelRollbackKV();
  return {creator.TakeKVList(), nullptr};
}

}  // namespace quarnel::dapp
