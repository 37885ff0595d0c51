/*
 * Runs the exchange's order transactions, from the handler table to the finished receipt.
 * ListActionMethods files typed handlers behind type-erased wrappers; a handler for a limit order
 * or a revocation builds an Action with NewAction and calls the method of that name on it.
 * LimitOrder validates the payload, tests the sender's free funds and leaves trading and freezing
 * to matchLimitOrder, while RevokeOrder releases the held funds and builds its receipt here.
 * Refusals that a user can cause come back as error values, whereas a missing store or
 * configuration, or a record that cannot be encoded or written, ends in Panic.
 */
#include "plugin/dapp/exchange/executor/action.h"

#include <limits>
#include <string>
#include <utility>

#include "base/stop.h"
#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/executor/query.h"
#include "system/dapp/register.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/reflect.h"
#include "types/tx.h"

namespace quarnel::exchange {
namespace {

// Amounts and prices are both scaled by 10^8, so their product carries the scale twice and is
// divided by it once.
constexpr int64_t kCoinPrecision = 100000000;

// Clamps before narrowing, because a plain cast would wrap a large positive value into a small or
// negative one.
int64_t Saturate(__int128 v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// Floor division (the quotient's fraction dropped towards minus infinity).
__int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  // Built-in division truncates towards zero: -7 / 2 gives -3, and the remainder with differing
  // signs lowers it to -4. Exact quotients are left alone.
  if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
  return q;
}

std::string Encoded(const pb::Order& order) {
  auto [bytes, err] = codec::Encode(order);
  if (err) Panic(err.message());
  // A structured binding is not moved implicitly on return, so without std::move the bytes would
  // be copied.
  return std::move(bytes);
}

// Moves a ledger receipt's writes and logs (the receipt is spent).
void Append(pb::Receipt& r, std::vector<pb::ReceiptLog>* logs,
            std::vector<pb::KeyValue>* kvs) {
  for (auto& kv : *r.mutable_kv()) kvs->push_back(std::move(kv));
  for (auto& l : *r.mutable_logs()) logs->push_back(std::move(l));
}

// The configuration through the node's API; a driver set up without one
// cannot execute (the framework's own rule for the same lack).
config::QuarnelConfigPtr ConfigOf(client::QueueProtocolAPI* api) {
  config::QuarnelConfigPtr cfg = api != nullptr ? api->GetConfig() : nullptr;
  if (cfg == nullptr) Panic("check object is nil (QuarnelConfig)");
  return cfg;
}

// Takes both vectors by value so their elements can be moved into the message. Their order is
// kept, and it is part of the result: a revocation lists the ledger's writes before the order's.
std::unique_ptr<pb::Receipt> MakeReceipt(std::vector<pb::KeyValue> kvs,
                                         std::vector<pb::ReceiptLog> logs) {
  auto r = std::make_unique<pb::Receipt>();
  r->set_ty(2);
  r->mutable_kv()->Reserve(static_cast<int>(kvs.size()));
  for (auto& kv : kvs) r->mutable_kv()->Add(std::move(kv));
  r->mutable_logs()->Reserve(static_cast<int>(logs.size()));
  for (auto& l : logs) r->mutable_logs()->Add(std::move(l));
  return r;
}

pb::ReceiptLog ExchangeLog(int64_t ty, const pb::ReceiptExchange& re) {
  pb::ReceiptLog log;
  log.set_ty(static_cast<int32_t>(ty));
  auto [bytes, err] = codec::Encode(re);
  if (err) Panic(err.message());
  log.set_log(std::move(bytes));
  return log;
}

// Adapts a typed handler to the table's generic signature. The descriptor files the payload type
// with the method, and the wrapper turns the receiver and message back into Exchange and R before
// calling fn.
template <class R>
void AddExec(types::MethodTable& t, std::string_view action,
             dapp::ReceiptResult (*fn)(Exchange&, const R&,
                                       const pb::Transaction&, int)) {
  std::string name = "Exec_" + std::string(action);
  // The wrapper captures fn and name by copy because it is called after this function has
  // returned.
  t.Add(types::Method::Exec(
      name, R::descriptor(),
      [fn, name](types::MethodReceiver& recv,
                 const google::protobuf::Message& m, const pb::Transaction& tx,
                 int index) {
        Exchange& e = types::internal::ReceiverAs<Exchange>(recv, name);
        return fn(e, types::internal::RecordAs<R>(m, name), tx, index);
      }));
}

// Like AddExec, but files a default instance of the parameter type, and P and Q are deduced from
// the function pointer. The wrapper's return type is spelled out so that the reply converts from Q
// to the base Message.
template <class P, class Q>
void AddQuery(types::MethodTable& t, std::string_view query,
              Result<std::unique_ptr<Q>> (*fn)(Exchange&, const P&)) {
  std::string name = "Query_" + std::string(query);
  t.Add(types::Method::Query(
      name, &P::default_instance(),
      [fn, name](types::MethodReceiver& recv,
                 const google::protobuf::Message& m)
          -> Result<std::unique_ptr<google::protobuf::Message>> {
        Exchange& e = types::internal::ReceiverAs<Exchange>(recv, name);
        auto [reply, err] = fn(e, types::internal::RecordAs<P>(m, name));
        return {std::move(reply), err};
      }));
}

}  // namespace

// The cast comes before the multiplication, so the product is formed in 128 bits, where two int64
// factors always fit. For example, 50000000 * 1 is below 10^8 and gives 0.
int64_t SafeMul(int64_t x, int64_t y) {
  return Saturate(FloorDiv(static_cast<__int128>(x) * y, kCoinPrecision));
}

// The order's balance must still be the one from before this fill; otherwise the fill would count
// twice. With amount 300000000, balance 200000000 and average 150000000, prev is 100000000; a fill
// of 100000000 at 200000000 gives 175000000.
int64_t caclAVGPrice(const pb::Order& order, int64_t price, int64_t amount) {
  const __int128 prev =
      static_cast<__int128>(order.limitorder().amount()) - order.balance();
  const __int128 total = prev + amount;
  if (total <= 0) return price;
  const __int128 sum = static_cast<__int128>(order.avg_price()) * prev +
                       static_cast<__int128>(price) * amount;
  return Saturate(FloorDiv(sum, total));
}

int32_t OpSwap(int32_t op) { return op == OpBuy ? OpSell : OpBuy; }

// Height 10 and index 2 give 10000020000. Ids of one height stay below those of the next as long
// as index is under 100000. The cast keeps the index product from overflowing int.
int64_t Action::GetIndex() const {
  return height * 1000000000 + static_cast<int64_t>(index) * 10000;
}

std::string Action::txhash() const {
  return tx != nullptr ? types::Hash(*tx) : std::string();
}

std::vector<pb::KeyValue> Action::GetKVSet(const pb::Order& order) const {
  pb::KeyValue kv;
  kv.set_key(OrderStateKey(order.orderid()));
  kv.set_value(Encoded(order));
  return {std::move(kv)};
}

void Action::updateStateDBCache(const pb::Order& order) const {
  // A lost order record would leave the book and the state apart; stop so
  // the node fails the whole transaction instead.
  if (Error err =
          statedb->Set(OrderStateKey(order.orderid()), Encoded(order))) {
    Panicf("exchange: order record not written: {}", err.message());
  }
}

void Action::writeOrder(const pb::Order& order,
                        std::vector<pb::KeyValue>* kvs) const {
  // Key and value are kept in locals because they are used twice: first for the store, then moved
  // into kvs. A failed write stops before kvs grows.
  std::string key = OrderStateKey(order.orderid());
  std::string value = Encoded(order);
  if (Error err = statedb->Set(key, value)) {
    Panicf("exchange: order record not written: {}", err.message());
  }
  pb::KeyValue& kv = kvs->emplace_back();
  kv.set_key(std::move(key));
  kv.set_value(std::move(value));
}

Action NewAction(dapp::DriverBase& driver, const pb::Transaction& tx,
                 int index) {
  Action a;
  a.statedb = driver.GetStateDB();
  a.localDB = driver.GetLocalDB();
  a.height = driver.GetHeight();
  a.blocktime = driver.GetBlockTime();
  // A null api is accepted here; ConfigOf stops the action once it needs the configuration. The
  // pointers are borrowed from the driver, and tx from the caller.
  a.api = driver.GetAPI();
  a.tx = &tx;
  a.fromaddr = types::From(tx);
  a.execaddr = dapp::ExecAddress(tx.execer());
  a.index = index;
  // Both stores are read before anything else; a driver lacking one was
  // set up wrongly, which the dispatch reports.
  if (a.statedb == nullptr || a.localDB == nullptr) {
    Panic("exchange: driver without state or local store");
  }
  return a;
}

dapp::ReceiptResult Action::LimitOrder(const pb::LimitOrder& payload) {
  // A missing asset is passed as null rather than as protobuf's default instance, so the check can
  // tell absent from empty.
  if (Error err = CheckExchangeAsset(
          payload.has_leftasset() ? &payload.leftasset() : nullptr,
          payload.has_rightasset() ? &payload.rightasset() : nullptr)) {
    return {nullptr, err};
  }
  if (Error err = CheckAmount(payload.amount())) return {nullptr, err};
  if (Error err = CheckPrice(payload.price())) return {nullptr, err};
  // The funds test below treats whatever is not OpBuy as a sell, so the side has to be checked
  // first.
  if (Error err = CheckOp(payload.op())) return {nullptr, err};

  config::QuarnelConfigPtr cfg = ConfigOf(api);
  auto [left, lerr] = account::NewAccountDB(
      cfg, payload.leftasset().execer(), payload.leftasset().symbol(), statedb);
  if (lerr) return {nullptr, lerr};
  auto [right, rerr] =
      account::NewAccountDB(cfg, payload.rightasset().execer(),
                            payload.rightasset().symbol(), statedb);
  if (rerr) return {nullptr, rerr};

  if (payload.op() == OpBuy) {
    // A buy pays in the right asset: amount 100000000 at price 300000000 needs 300000000. A
    // balance of exactly that passes, and only the free part counts, not what other orders have
    // frozen.
    const int64_t need = SafeMul(payload.amount(), payload.price());
    pb::Account acc = right->LoadExecAccount(fromaddr, execaddr);
    if (acc.balance() < need) {
      elog().Error("limit check right balance", "addr", fromaddr, "avail",
                   acc.balance(), "need", need);
      return {nullptr, ErrAssetBalance};
    }
  } else {
    pb::Account acc = left->LoadExecAccount(fromaddr, execaddr);
    if (acc.balance() < payload.amount()) {
      elog().Error("limit check left balance", "addr", fromaddr, "avail",
                   acc.balance(), "need", payload.amount());
      return {nullptr, ErrAssetBalance};
    }
  }
  return matchLimitOrder(payload, *left, *right);
}

dapp::ReceiptResult Action::RevokeOrder(const pb::RevokeOrder& payload) {
  auto [order, ferr] = findOrderByOrderID(statedb, localDB, payload.orderid());
  if (ferr) return {nullptr, ferr};
  // Ownership is tested before status, so a stranger gets ErrAddr even for an order that is
  // already completed.
  if (order.addr() != fromaddr) {
    elog().Error("RevokeOrder.OrderCheck", "addr", fromaddr, "order.addr",
                 order.addr(), "order.status", order.status());
    return {nullptr, ErrAddr};
  }
  if (order.status() == Completed || order.status() == Revoked) {
    elog().Error("RevokeOrder.OrderCheck", "addr", fromaddr, "order.addr",
                 order.addr(), "order.status", order.status());
    return {nullptr, ErrOrderSatus};
  }
  const pb::LimitOrder& lo = order.limitorder();
  config::QuarnelConfigPtr cfg = ConfigOf(api);
  // Must mirror what a resting order froze: a buy holds the right asset, a sell the left. Only
  // that one ledger is opened.
  const bool buy = lo.op() == OpBuy;
  const pb::asset& held = buy ? lo.rightasset() : lo.leftasset();
  auto [ledger, aerr] =
      account::NewAccountDB(cfg, held.execer(), held.symbol(), statedb);
  if (aerr) return {nullptr, aerr};
  // Uses the unfilled balance and the order's own limit price, not its average fill price. A buy
  // with 200000000 left at price 300000000 releases 600000000.
  const int64_t amount =
      buy ? SafeMul(order.balance(), lo.price()) : order.balance();

  std::vector<pb::KeyValue> kvs;
  std::vector<pb::ReceiptLog> logs;
  // A buy whose held amount rounds to 0 holds nothing to release; it must
  // still be revocable.
  if (amount > 0) {
    pb::Account acc = ledger->LoadExecAccount(fromaddr, execaddr);
    if (acc.frozen() < amount) {
      elog().Error(
          buy ? "revoke check right frozen" : "revoke check left frozen",
          "addr", fromaddr, "avail", acc.frozen(), "amount", amount);
      return {nullptr, ErrAssetBalance};
    }
    auto [r, err] = ledger->ExecActive(fromaddr, execaddr, amount);
    if (err) {
      elog().Error("RevokeOrder.ExecActive", "addr", fromaddr, "amount", amount,
                   "err", err.message());
      return {nullptr, err};
    }
    // The ledger's entries go in first, so the order's record and the revocation log come last in
    // the receipt.
    Append(*r, &logs, &kvs);
  }

  // The balance is left as it was, so the revoked record still shows how much was never filled.
  order.set_status(Revoked);
  order.set_updatetime(blocktime);
  for (auto& kv : GetKVSet(order)) kvs.push_back(std::move(kv));
  pb::ReceiptExchange re;
  *re.mutable_order() = order;
  // This is the position of the revoking transaction, not the id of the order it revokes.
  re.set_index(GetIndex());
  logs.push_back(ExchangeLog(TyRevokeOrderLog, re));
  return {MakeReceipt(std::move(kvs), std::move(logs)), nullptr};
}

// ---- Handlers ----

dapp::ReceiptResult Exec_LimitOrder(Exchange& e, const pb::LimitOrder& payload,
                                    const pb::Transaction& tx, int index) {
  // A fresh Action per call keeps one transaction's sender, index and pointers from reaching the
  // next.
  Action a = NewAction(e, tx, index);
  return a.LimitOrder(payload);
}

dapp::ReceiptResult Exec_MarketOrder(Exchange&, const pb::MarketOrder&,
                                     const pb::Transaction&, int) {
  // Refuses without building an Action, so it works even on a driver that has no stores set.
  return {nullptr, config::ErrActionNotSupport};
}

dapp::ReceiptResult Exec_RevokeOrder(Exchange& e,
                                     const pb::RevokeOrder& payload,
                                     const pb::Transaction& tx, int index) {
  Action a = NewAction(e, tx, index);
  return a.RevokeOrder(payload);
}

// The helpers add the prefix, so "QueryOrder" is filed as "Query_QueryOrder". Renaming a string
// here changes the name under which the method is found.
void ListActionMethods(types::MethodTable& t) {
  AddExec<pb::LimitOrder>(t, "LimitOrder", &Exec_LimitOrder);
  AddExec<pb::MarketOrder>(t, "MarketOrder", &Exec_MarketOrder);
  AddExec<pb::RevokeOrder>(t, "RevokeOrder", &Exec_RevokeOrder);
  AddQuery(t, "QueryMarketDepth", &Query_QueryMarketDepth);
  AddQuery(t, "QueryHistoryOrderList", &Query_QueryHistoryOrderList);
  AddQuery(t, "QueryOrder", &Query_QueryOrder);
  AddQuery(t, "QueryOrderList", &Query_QueryOrderList);
}

}  // namespace quarnel::exchange
