// Placing, matching and revoking orders: the exchange's execution step.
//
// The driver's "Exec_" handlers build an Action for the transaction and
// hand over to it. Funds never leave the users' exec accounts held at the
// exchange's address: a resting buy holds SafeMul(balance, price) of the
// right asset frozen, a resting sell its balance of the left asset. Every
// trade settles at the sell side's price.
//
// Failures are error values: the order checks (ErrAsset, ErrAssetAmount,
// ErrAssetPrice, ErrAssetOp, ErrAssetBalance), the revocation checks
// (ErrAddr, ErrOrderSatus, ErrAssetBalance) and the ledgers' errors
// (ErrAmount, ErrNoBalance, ErrSendSameToRecv) pass through unchanged. An
// action that fails part-way leaves ledger and order writes in the state
// store; the node discards the state changes of a failed transaction. A
// failed write of an order record stops the program (the dispatch fails the
// transaction), as a failed ledger write does.
//
// Thread safety: an Action serves one transaction on the task executing
// it; it refers to the driver's stores and API, which must outlive it.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_ACTION_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "base/error.h"
#include "client/queue_protocol.h"
#include "common/db/kv.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "system/dapp/driver.h"

namespace quarnel::exchange {

// Trades per limit order at most.
inline constexpr int MaxMatchCount = 100;

// x * y / 10^8, fraction dropped, computed exactly; a quotient beyond the
// int64 range saturates at its maximum (or minimum), which every ledger
// refuses as an amount, so no wrapped product can pass a funds check.
int64_t SafeMul(int64_t x, int64_t y);

// The order's average fill price after a further fill of `amount` at
// `price`: (AVG_price * prev + price * amount) / (prev + amount), fraction
// dropped, prev being limitOrder.amount - balance. Exact; lies between the
// prices averaged. Gives `price` when prev + amount is not positive.
int64_t caclAVGPrice(const pb::Order& order, int64_t price, int64_t amount);

// The other side: OpBuy for every value but OpBuy, which gives OpSell.
int32_t OpSwap(int32_t op);

// The context of one transaction.
struct Action {
  db::KV* statedb = nullptr;
  // The transaction (the caller's; must outlive the action), whose hash
  // txhash() gives.
  const pb::Transaction* tx = nullptr;
  std::string fromaddr;
  int64_t blocktime = 0;
  int64_t height = 0;
  std::string execaddr;
  db::KVDB* localDB = nullptr;
  int index = 0;
  client::QueueProtocolAPI* api = nullptr;

  // height * 10^9 + index * 10^4: the id of an order the transaction
  // places and the position of its log.
  int64_t GetIndex() const;
  // The transaction's hash. No step of the contract reads it, so it is
  // computed on request rather than for every transaction.
  std::string txhash() const;

  // The order's state write: its key (OrderStateKey) and its encoding.
  std::vector<pb::KeyValue> GetKVSet(const pb::Order& order) const;
  // Writes the order's record to the state store at once; a failed write
  // stops the program.
  void updateStateDBCache(const pb::Order& order) const;
  // updateStateDBCache, then the same write appended to kvs as GetKVSet
  // gives it; the record is encoded once.
  void writeOrder(const pb::Order& order, std::vector<pb::KeyValue>* kvs) const;

  // The order checks in the order pair, amount, price, side, then the
  // sender's free funds, then matchLimitOrder.
  [[nodiscard]] dapp::ReceiptResult LimitOrder(const pb::LimitOrder& payload);
  // Releases what the sender's open order still holds and marks it
  // revoked. A buy whose held amount comes to 0 is revoked releasing
  // nothing.
  [[nodiscard]] dapp::ReceiptResult RevokeOrder(const pb::RevokeOrder& payload);

  // Walks the opposite side best price first (oldest first within a
  // price), at most MaxMatchCount trades, and freezes what remains. Stops
  // at the first level beyond the limit; the price 10^16, whose key sorts
  // among those of 10^15, is handled so the trades are those of a walk over
  // every level. Makers of the sender and makers whose trade would settle 0
  // right-asset units are passed over without counting.
  [[nodiscard]] dapp::ReceiptResult matchLimitOrder(
      const pb::LimitOrder& payload, account::DB& leftAccountDB,
      account::DB& rightAccountDB);

  // One trade of the taker with the maker; appends its ledger logs and
  // writes, updates both orders and moves the maker, as the trade left it,
  // to re's matched orders (re's order is the caller's to set). Gives the
  // ledgers' errors.
  [[nodiscard]] Error matchModel(account::DB& leftAccountDB,
                                 account::DB& rightAccountDB,
                                 const pb::LimitOrder& payload,
                                 pb::Order* matchorder, pb::Order* taker,
                                 pb::ReceiptExchange* re,
                                 std::vector<pb::ReceiptLog>* logs,
                                 std::vector<pb::KeyValue>* kvs);
};

// The context of tx at index, from the driver's environment.
Action NewAction(dapp::DriverBase& driver, const pb::Transaction& tx,
                 int index);

// ---- The driver's action handlers ----

class Exchange;

[[nodiscard]] dapp::ReceiptResult Exec_LimitOrder(Exchange& e,
                                                  const pb::LimitOrder& payload,
                                                  const pb::Transaction& tx,
                                                  int index);
// Market orders are not executed: ErrActionNotSupport, always.
[[nodiscard]] dapp::ReceiptResult Exec_MarketOrder(
    Exchange& e, const pb::MarketOrder& payload, const pb::Transaction& tx,
    int index);
[[nodiscard]] dapp::ReceiptResult Exec_RevokeOrder(
    Exchange& e, const pb::RevokeOrder& payload, const pb::Transaction& tx,
    int index);

// Files "Exec_LimitOrder", "Exec_MarketOrder", "Exec_RevokeOrder" and the
// queries of query.h in the driver's handler table.
void ListActionMethods(types::MethodTable& t);

}  // namespace quarnel::exchange

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_ACTION_H_
