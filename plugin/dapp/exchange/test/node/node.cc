#include "plugin/dapp/exchange/test/node/node.h"

#include <optional>
#include <utility>

#include "account/account.h"
#include "base/stop.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "system/crypto/secp256k1/secp256k1.h"
#include "system/dapp/register.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"
#include "types/executor.h"
#include "types/tx.h"

namespace quarnel::node {
namespace {

constexpr int64_t kMaxAmount = 100000000000000000;

// The exchange's local steps write through the driver's rollback writer
// (AddRollbackKV, DelRollbackKV), which applies each write to the local
// store as it records it and leaves only the set's last entry, the rollback
// record's own write or deletion, to whoever stores the set: the others
// are not written a second time.
void Store(db::KV& kv, const pb::LocalDBSet& set) {
  if (set.kv().empty()) return;
  const pb::KeyValue& w = set.kv(set.kv_size() - 1);
  // Deleting an absent key is no failure of the in-memory store; any other
  // failed write would leave the book without its rollback record.
  if (Error err = kv.Set(w.key(), w.value())) {
    Panicf("test node: local write failed: {}", err.message());
  }
}

}  // namespace

const config::QuarnelConfigPtr& Config() {
  // A static local is built once even when threads race for it, and the heap object is never
  // deleted, so the reference stays valid through program exit.
  static const auto* cfg = [] {
    auto* c = new config::QuarnelConfigPtr(
        config::NewQuarnelConfig(config::cfgstring));
    if (dapp::RegistedExecDriver().count(exchange::GetName()) == 0) {
      exchange::Init("exchange", *c, std::nullopt);
    }
    return c;
  }();
  return *cfg;
}

Signer::Signer() {
  auto [c, err] = crypto::New("secp256k1");
  if (err) Panic(err.message());
  auto [k, kerr] = c->GenKey();
  if (kerr) Panic(kerr.message());
  priv_ = std::move(k);
  pb::Transaction probe;
  if (Error serr = types::Sign(&probe, secp256k1::SECP256K1, *priv_)) {
    Panic("test node: the fresh key cannot sign");
  }
  addr_ = types::From(probe);
}

pb::Transaction Signer::Signed(std::string_view action,
                               const google::protobuf::Message& record) const {
  // The executor type exists once a configuration has been built.
  const config::QuarnelConfigPtr& cfg = Config();
  types::ExecutorType* ety = types::LoadExecutorType(exchange::GetName());
  if (ety == nullptr) Panic("test node: exchange type not registered");
  auto [tx, err] = ety->Create(action, &record);
  if (err) Panic(err.message());
  auto [formatted, ferr] = types::FormatTx(*cfg, "exchange", tx.get());
  if (ferr) Panic(ferr.message());
  if (Error serr = types::Sign(tx.get(), secp256k1::SECP256K1, *priv_)) {
    Panic("test node: the key cannot sign");
  }
  return *tx;
}

pb::Transaction Signer::Limit(const pb::LimitOrder& order) const {
  return Signed("LimitOrder", order);
}
pb::Transaction Signer::Market(const pb::MarketOrder& order) const {
  return Signed("MarketOrder", order);
}
pb::Transaction Signer::Revoke(int64_t orderID) const {
  pb::RevokeOrder r;
  r.set_orderid(orderID);
  return Signed("RevokeOrder", r);
}

Node::Node(int64_t height, int64_t blocktime)
    : cfg_(Config()),
      api_(cfg_),
      execaddr_(dapp::ExecAddress(exchange::GetName())),
      height_(height),
      blocktime_(blocktime) {
  pb::Header h;
  h.set_height(height_);
  h.set_blocktime(blocktime_);
  api_.SetLastHeader(h);
}

// Both stores carry over, and the API's header moves along with the height and time that new
// drivers get. From height 7 and time 1700000000, a dt of 5 gives 8 and 1700000005.
void Node::NextBlock(int64_t dt) {
  height_++;
  blocktime_ += dt;
  index_ = 0;
  pb::Header h;
  h.set_height(height_);
  h.set_blocktime(blocktime_);
  api_.SetLastHeader(h);
}

void Node::SetBlockTime(int64_t t) {
  blocktime_ = t;
  pb::Header h;
  h.set_height(height_);
  h.set_blocktime(blocktime_);
  api_.SetLastHeader(h);
}

std::unique_ptr<dapp::Driver> Node::NewDriver() {
  // The name builds a driver to ask it: taken once, not per transaction.
  static const std::string* name = new std::string(exchange::GetName());
  const auto& drivers = dapp::RegistedExecDriver();
  auto it = drivers.find(*name);
  if (it == drivers.end()) Panic("test node: exchange not registered");
  std::unique_ptr<dapp::Driver> d = it->second->create();
  d->SetAPI(&api_);
  d->SetStateDB(&state_);
  d->SetLocalDB(&local_);
  d->SetEnv(height_, blocktime_, 0);
  return d;
}

Error Node::Fund(std::string_view execer, std::string_view symbol,
                 std::string_view addr, int64_t amount) {
  if (amount <= 0 || amount >= kMaxAmount) return config::ErrAmount;
  auto [ledger, err] = account::NewAccountDB(cfg_, execer, symbol, &state_);
  if (err) return err;
  state_.Begin();
  try {
    auto [r, gerr] = ledger->GenesisInitExec(addr, amount, execaddr_);
    if (gerr) {
      state_.Rollback();
      return gerr;
    }
  } catch (const Stop& s) {
    // A stop raised inside the ledger becomes an ordinary error here, after the open state
    // transaction has been rolled back.
    state_.Rollback();
    return Errorf("test node: funding stopped: {}", s.what());
  }
  return state_.Commit();
}

Executed Node::Run(const pb::Transaction& tx) {
  Executed e;
  e.tx = tx;
  e.height = height_;
  // The position is taken before any check, so a refused transaction uses one up too.
  e.index = index_++;
  if (checkSign_ && !types::CheckSign(tx)) {
    e.err = config::ErrSign;
    return e;
  }
  std::unique_ptr<dapp::Driver> d = NewDriver();
  if (Error err = d->Allow(tx, e.index)) {
    e.err = err;
    return e;
  }
  if (Error err = d->CheckTx(tx, e.index)) {
    e.err = err;
    return e;
  }
  state_.Begin();
  auto [receipt, err] = d->Exec(tx, e.index);
  // A missing receipt without an error counts as a failure, so the code below can dereference
  // receipt.
  if (!err && receipt == nullptr) err = config::ErrActionNotSupport;
  if (!err) {
    for (const auto& kv : receipt->kv()) {
      if (Error serr = state_.Set(kv.key(), kv.value())) {
        err = serr;
        break;
      }
    }
  }
  if (err) {
    // This also undoes what Exec wrote before it failed: a buy of 2 units that trades 1.5 and is
    // then refused over the remaining 0.5 leaves the state as it was.
    state_.Rollback();
    e.err = err;
    return e;
  }
  if (Error cerr = state_.Commit()) {
    e.err = cerr;
    return e;
  }
  // The type and logs are copied first because the receipt is moved from just below.
  e.data.set_ty(receipt->ty());
  *e.data.mutable_logs() = receipt->logs();
  e.receipt = std::move(*receipt);
  auto [set, lerr] = d->ExecLocal(tx, &e.data, e.index);
  if (set != nullptr) {
    Store(local_, *set);
    e.local = std::move(*set);
  }
  (void)lerr;  // local steps never report an error
  return e;
}

// Only the local store changes; the state that Run committed stays. When the step gives an error,
// nothing is stored.
Error Node::Undo(const Executed& e) {
  std::unique_ptr<dapp::Driver> d = NewDriver();
  auto [set, err] = d->ExecDelLocal(e.tx, &e.data, e.index);
  if (err) return err;
  if (set != nullptr) Store(local_, *set);
  return nullptr;
}

dapp::QueryResult Node::Query(std::string_view name,
                              const google::protobuf::Message& param) {
  auto [bytes, err] = codec::Encode(param);
  if (err) return {nullptr, err};
  return QueryEncoded(name, bytes);
}

dapp::QueryResult Node::QueryEncoded(std::string_view name,
                                     std::string_view param) {
  return NewDriver()->Query(name, param);
}

pb::Account Node::ExecAccount(std::string_view execer, std::string_view symbol,
                              std::string_view addr) {
  auto [ledger, err] = account::NewAccountDB(cfg_, execer, symbol, &state_);
  // A ledger that cannot be opened gives an empty account, so a zero balance does not prove that
  // the asset is valid.
  if (err) return pb::Account();
  return ledger->LoadExecAccount(addr, execaddr_);
}

}  // namespace quarnel::node
