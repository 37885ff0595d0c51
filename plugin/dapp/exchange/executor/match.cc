// The matching walk and the settlement of one trade.
#include <utility>

#include "plugin/dapp/exchange/executor/action.h"
#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

// 10^15 and 10^16 share the key prefix "1000000000000000", so the level of
// MaxPrice is listed right after that of 10^15 instead of last.
constexpr int64_t kMisplacedPrice = MaxPrice;
constexpr int64_t kMisplacedAfter = MaxPrice / 10;

// Moves a ledger receipt's writes and logs (the receipt is spent).
void Append(pb::Receipt& r, std::vector<pb::ReceiptLog>* logs,
            std::vector<pb::KeyValue>* kvs) {
  for (auto& kv : *r.mutable_kv()) kvs->push_back(std::move(kv));
  for (auto& l : *r.mutable_logs()) logs->push_back(std::move(l));
}

std::unique_ptr<pb::Receipt> MakeReceipt(std::vector<pb::KeyValue>& kvs,
                                         std::vector<pb::ReceiptLog>& logs,
                                         const pb::ReceiptExchange& re) {
  auto r = std::make_unique<pb::Receipt>();
  r->set_ty(2);
  r->mutable_kv()->Reserve(static_cast<int>(kvs.size()));
  for (auto& kv : kvs) r->mutable_kv()->Add(std::move(kv));
  r->mutable_logs()->Reserve(static_cast<int>(logs.size()) + 1);
  for (auto& l : logs) r->mutable_logs()->Add(std::move(l));
  auto* log = r->add_logs();
  log->set_ty(static_cast<int32_t>(TyLimitOrderLog));
  auto [bytes, err] = codec::Encode(re);
  if (err) Panic(err.message());
  log->set_log(std::move(bytes));
  return r;
}

// The right-asset units the trade with this maker would settle.
int64_t SettledRight(const pb::LimitOrder& payload, const pb::Order& maker,
                     const pb::Order& taker) {
  const int64_t q = std::min(maker.balance(), taker.balance());
  return SafeMul(
      q, payload.op() == OpSell ? payload.price() : maker.limitorder().price());
}

}  // namespace

Error Action::matchModel(account::DB& leftAccountDB,
                         account::DB& rightAccountDB,
                         const pb::LimitOrder& payload, pb::Order* maker,
                         pb::Order* taker, pb::ReceiptExchange* re,
                         std::vector<pb::ReceiptLog>* logs,
                         std::vector<pb::KeyValue>* kvs) {
  const int64_t q = std::min(maker->balance(), taker->balance());
  const bool fillsMaker = maker->balance() < taker->balance();
  const int64_t makerPrice = maker->limitorder().price();

  auto call = [&](std::string_view msg, const std::string& addr,
                  dapp::ReceiptResult res, int64_t amount) -> Error {
    if (res.err) {
      elog().Error(msg, "addr", addr, "amount", amount, "err",
                   res.err.message());
      return res.err;
    }
    Append(*res.value, logs, kvs);
    return nullptr;
  };

  if (payload.op() == OpSell) {
    const int64_t pay = SafeMul(q, payload.price());
    if (Error err = call("matchLimitOrder.ExecTransferFrozen", maker->addr(),
                         rightAccountDB.ExecTransferFrozen(
                             maker->addr(), taker->addr(), execaddr, pay),
                         pay)) {
      return err;
    }
    if (makerPrice > payload.price()) {
      const int64_t refund = SafeMul(q, makerPrice - payload.price());
      // A refund that rounds to 0 stays frozen with the other remainders.
      if (refund > 0) {
        if (Error err =
                call("matchLimitOrder.ExecActive", maker->addr(),
                     rightAccountDB.ExecActive(maker->addr(), execaddr, refund),
                     refund)) {
          return err;
        }
      }
    }
    if (Error err = call("matchLimitOrder.ExecTransfer", taker->addr(),
                         leftAccountDB.ExecTransfer(taker->addr(),
                                                    maker->addr(), execaddr, q),
                         q)) {
      return err;
    }
    taker->set_avg_price(payload.price());
    maker->set_avg_price(caclAVGPrice(*maker, payload.price(), q));
  } else {
    if (Error err = call("matchLimitOrder.ExecTransferFrozen", maker->addr(),
                         leftAccountDB.ExecTransferFrozen(
                             maker->addr(), taker->addr(), execaddr, q),
                         q)) {
      return err;
    }
    const int64_t pay = SafeMul(q, makerPrice);
    if (Error err = call("matchLimitOrder.ExecTransfer", taker->addr(),
                         rightAccountDB.ExecTransfer(
                             taker->addr(), maker->addr(), execaddr, pay),
                         pay)) {
      return err;
    }
    taker->set_avg_price(makerPrice);
    maker->set_avg_price(caclAVGPrice(*maker, makerPrice, q));
  }

  if (fillsMaker) {
    taker->set_balance(taker->balance() - q);
    taker->set_executed(taker->executed() + q);
    taker->set_status(Ordered);
    updateStateDBCache(*taker);
    maker->set_executed(q);
    maker->set_status(Completed);
    maker->set_balance(0);
    writeOrder(*maker, kvs);
  } else {
    maker->set_status(q == maker->balance() ? Completed : Ordered);
    maker->set_balance(maker->balance() - q);
    maker->set_executed(q);
    writeOrder(*maker, kvs);
    taker->set_executed(taker->executed() + q);
    taker->set_status(Completed);
    taker->set_balance(0);
    writeOrder(*taker, kvs);
  }
  *re->add_matchorders() = std::move(*maker);
  return nullptr;
}

dapp::ReceiptResult Action::matchLimitOrder(const pb::LimitOrder& payload,
                                            account::DB& leftAccountDB,
                                            account::DB& rightAccountDB) {
  pb::Order taker;
  taker.set_orderid(GetIndex());
  *taker.mutable_limitorder() = payload;
  taker.set_ty(TyLimitOrderAction);
  taker.set_executed(0);
  taker.set_avg_price(0);
  taker.set_balance(payload.amount());
  taker.set_status(Ordered);
  taker.set_addr(fromaddr);
  taker.set_updatetime(blocktime);
  taker.set_index(GetIndex());
  // The log's order is the taker as the walk leaves it, set once at the end.
  pb::ReceiptExchange re;
  re.set_index(GetIndex());

  std::vector<pb::ReceiptLog> logs;
  std::vector<pb::KeyValue> kvs;
  int count = 0;
  bool filled = false;
  const int32_t side = OpSwap(payload.op());
  const bool buy = payload.op() == OpBuy;

  // Trades with the makers of one level, page by page; ErrNotFound ends
  // the level. Gives the first other error.
  auto walkLevel = [&](int64_t price) -> Error {
    std::string pos;
    while (count < MaxMatchCount) {
      auto [page, err] =
          findOrderIDListByPrice(localDB, payload.leftasset(),
                                 payload.rightasset(), price, side, 1, pos);
      if (err == config::ErrNotFound) return nullptr;
      if (err) return err;
      for (int i = 0; i < page.list_size(); i++) {
        if (count >= MaxMatchCount) break;
        // The page is read no further than its position: take the record.
        pb::Order maker;
        maker.Swap(page.mutable_list(i));
        if (maker.addr() == fromaddr) continue;
        // A trade settling no right-asset units would be refused by the
        // ledger and fail every taker that meets this maker; pass it over.
        if (SettledRight(payload, maker, taker) <= 0) continue;
        if (Error merr = matchModel(leftAccountDB, rightAccountDB, payload,
                                    &maker, &taker, &re, &logs, &kvs)) {
          return merr;
        }
        if (taker.status() == Completed) {
          filled = true;
          return nullptr;
        }
        count++;
      }
      if (page.primarykey().empty()) return nullptr;
      pos = page.primarykey();
    }
    return nullptr;
  };

  std::string levelPos;
  bool done = false;
  while (!done && !filled && count < MaxMatchCount) {
    auto [levels, err] =
        QueryMarketDepth(localDB, payload.leftasset(), payload.rightasset(),
                         side, levelPos, Count);
    if (err == config::ErrNotFound) break;
    if (err) return {nullptr, err};
    for (const auto& level : levels.list()) {
      if (count >= MaxMatchCount || filled) break;
      const int64_t price = level.price();
      const bool beyond =
          buy ? price > payload.price() : price < payload.price();
      if (beyond) {
        // Levels come best first, so the first one beyond the limit ends
        // the walk; only the misplaced level of MaxPrice is out of order.
        if (buy && price == kMisplacedPrice) continue;
        if (!buy && price > kMisplacedAfter) {
          // A sell walk stopping here has not yet reached the MaxPrice buy
          // level, which is listed just before 10^15: trade with it now.
          if (Error lerr = walkLevel(kMisplacedPrice)) return {nullptr, lerr};
        }
        done = true;
        break;
      }
      if (Error lerr = walkLevel(price)) return {nullptr, lerr};
    }
    if (levels.primarykey().empty()) break;
    levelPos = levels.primarykey();
  }

  if (filled) {
    *re.mutable_order() = std::move(taker);
    return {MakeReceipt(kvs, logs, re), nullptr};
  }

  const int64_t amount =
      buy ? SafeMul(taker.balance(), payload.price()) : taker.balance();
  account::DB& ledger = buy ? rightAccountDB : leftAccountDB;
  auto [frozen, ferr] = ledger.ExecFrozen(fromaddr, execaddr, amount);
  if (ferr) {
    elog().Error("LimitOrder.ExecFrozen", "addr", fromaddr, "amount", amount,
                 "err", ferr.message());
    return {nullptr, ferr};
  }
  Append(*frozen, &logs, &kvs);
  for (auto& kv : GetKVSet(taker)) kvs.push_back(std::move(kv));
  *re.mutable_order() = std::move(taker);
  return {MakeReceipt(kvs, logs, re), nullptr};
}

}  // namespace quarnel::exchange
