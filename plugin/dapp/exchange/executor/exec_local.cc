// The exchange's local steps: bringing the order book (tables.h) in line
// with the receipt logs of an executed transaction, and undoing that.
#include <google/protobuf/arena.h>

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/stop.h"
#include "common/hex.h"
#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/tx.h"

namespace quarnel::exchange {
namespace {

constexpr int64_t kMaxDepth = std::numeric_limits<int64_t>::max();

// Depth amounts are sums of balances; a sum that would wrap is held at the
// largest value instead, and such a level is recounted when it shrinks.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMaxDepth : 0;
  return out;
}

int32_t OpSwap(int32_t op) { return op == OpBuy ? OpSell : OpBuy; }

std::shared_ptr<pb::MarketDepth> Level(const pb::asset& left,
                                       const pb::asset& right, int32_t op,
                                       int64_t price, int64_t amount) {
  auto d = std::make_shared<pb::MarketDepth>();
  *d->mutable_leftasset() = left;
  *d->mutable_rightasset() = right;
  d->set_op(op);
  d->set_price(price);
  d->set_amount(amount);
  return d;
}

// The three tables of one log, with the balances this log leaves to the
// open orders it touches (0 for one that leaves the book).
struct Book {
  db::KV* localdb = nullptr;
  std::unique_ptr<table::Table> depth;
  std::unique_ptr<table::Table> orders;
  std::unique_ptr<table::Table> history;
  std::map<int64_t, int64_t> balances;
};

// The log's tables take the receipt's own records, uncopied: tables only
// read the records they queue, and they are dropped (at the end of
// updateIndex) while the receipt still lives.
std::shared_ptr<table::Message> Borrow(const pb::Order& order) {
  return std::shared_ptr<table::Message>(std::shared_ptr<void>(),
                                         const_cast<pb::Order*>(&order));
}

// Appends list to kvs; the first list is taken whole, so the common case
// of one non-empty part moves no record.
void MoveAppend(std::vector<pb::KeyValue> list,
                std::vector<pb::KeyValue>* kvs) {
  if (kvs->empty()) {
    *kvs = std::move(list);
    return;
  }
  kvs->reserve(kvs->size() + list.size());
  for (auto& kv : list) kvs->push_back(std::move(kv));
}

Error Logged(std::string_view key, Error err) {
  elog().Error("updateIndex", key, err);
  return err;
}

// The open quantity resting at a level once this log is applied: the
// stored open orders of exactly this side and price, with the balances the
// log gives them. Sums that would wrap are held at the largest value.
Result<int64_t> RestingAmount(Book& book, const pb::MarketDepth& level) {
  auto [prefix, kerr] =
      PriceKey(level.leftasset().symbol(), level.rightasset().symbol(),
               level.op(), level.price());
  if (kerr) return {0, kerr};
  constexpr int32_t kPage = 100;
  int64_t sum = 0;
  std::string position;
  for (;;) {
    auto [rows, err] = book.orders->ListIndex(
        "market_order", prefix,
        position.empty() ? std::nullopt
                         : std::optional<std::string_view>(position),
        kPage, db::ListASC);
    if (err == config::ErrNotFound) break;
    if (err) return {0, err};
    for (const table::Row& row : rows) {
      const auto* o = dynamic_cast<const pb::Order*>(row.Data.get());
      if (o == nullptr || o->limitorder().price() != level.price()) continue;
      auto it = book.balances.find(o->orderid());
      sum = SatAdd(sum, it != book.balances.end() ? it->second : o->balance());
    }
    if (rows.size() < static_cast<size_t>(kPage)) break;
    position = rows.back().Primary;
  }
  return {sum, nullptr};
}

// Takes `taken` off a stored level. A level whose amount would drop to 0
// or less, or whose sum was held at the largest value, is recounted from
// its resting orders, so it goes only when no order rests at it.
// `stored` is a level read by StoredLevel; the table takes it back as the
// stored row, so the level is not read again.
Error ShrinkLevel(Book& book, table::Row stored, int64_t taken) {
  const auto& old = static_cast<const pb::MarketDepth&>(*stored.Data);
  int64_t left = 0;
  const bool exact = old.amount() != kMaxDepth &&
                     !__builtin_sub_overflow(old.amount(), taken, &left) &&
                     left > 0;
  if (!exact) {
    auto [resting, err] = RestingAmount(book, old);
    if (err) return Logged("marketTable.Replace", err);
    left = resting;
  }
  if (left <= 0) {
    if (Error err = book.depth->DelRead(std::move(stored))) {
      return Logged("marketTable.DelRow", err);
    }
    return nullptr;
  }
  auto level = std::make_shared<pb::MarketDepth>(old);
  level->set_amount(left);
  if (Error err =
          book.depth->ReplaceRead(std::move(stored), std::move(level))) {
    return Logged("marketTable.Replace", err);
  }
  return nullptr;
}

// The stored level (a row whose Data is a pb::MarketDepth), or a row with
// null Data when there is none; other read errors are returned.
Result<table::Row> StoredLevel(Book& book, const pb::asset& left,
                               const pb::asset& right, int32_t op,
                               int64_t price) {
  // What queryMarketDepth reads, through the log's own depth table rather
  // than one built for the read.
  auto [key, kerr] = PriceKey(left.symbol(), right.symbol(), op, price);
  if (kerr) return {{}, kerr};
  auto [row, err] = book.depth->GetData(key);
  if (err == config::ErrNotFound) return {{}, nullptr};
  if (err) return {{}, err};
  if (dynamic_cast<pb::MarketDepth*>(row.Data.get()) == nullptr) {
    return {{}, config::ErrDecode};
  }
  return {std::move(row), nullptr};
}

// The changes for the log's own order.
Error updateOrder(Book& book, const pb::Order& order, int64_t index) {
  const pb::LimitOrder& l = order.limitorder();
  switch (order.status()) {
    case Ordered: {
      auto [stored, err] =
          StoredLevel(book, l.leftasset(), l.rightasset(), l.op(), l.price());
      if (err) return Logged("marketTable.Replace", err);
      const int64_t amount =
          stored.Data == nullptr
              ? order.balance()
              : SatAdd(
                    static_cast<const pb::MarketDepth&>(*stored.Data).amount(),
                    order.balance());
      if (Error err = book.depth->ReplaceRead(
              std::move(stored), Level(l.leftasset(), l.rightasset(), l.op(),
                                       l.price(), amount))) {
        return Logged("marketTable.Replace", err);
      }
      if (Error err = book.orders->Replace(Borrow(order))) {
        return Logged("orderTable.Replace", err);
      }
      return nullptr;
    }
    case Completed:
      if (Error err = book.history->Replace(Borrow(order))) {
        return Logged("historyTable.Replace", err);
      }
      return nullptr;
    case Revoked: {
      book.balances[order.orderid()] = 0;
      auto [stored, err] =
          StoredLevel(book, l.leftasset(), l.rightasset(), l.op(), l.price());
      if (err) return Logged("marketTable.Replace", err);
      if (stored.Data != nullptr) {
        if (Error err = ShrinkLevel(book, std::move(stored), order.balance())) {
          return err;
        }
      }
      if (Error err = book.orders->DelRow(Borrow(order))) {
        return Logged("orderTable.DelRow", err);
      }
      auto done = std::make_shared<pb::Order>(order);
      done->set_status(Revoked);
      done->set_index(index);
      if (Error err = book.history->Replace(std::move(done))) {
        return Logged("historyTable.Replace", err);
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// The changes for the resting orders the log's order traded with.
Error updateMatchOrders(
    Book& book, const pb::Order& order,
    const google::protobuf::RepeatedPtrField<pb::Order>& matchOrders,
    int64_t index) {
  if (matchOrders.empty()) return nullptr;
  const pb::LimitOrder& l = order.limitorder();
  // Traded quantity per price of the opposite side, in price order.
  std::map<int64_t, int64_t> taken;
  for (int i = 0; i < matchOrders.size(); i++) {
    const pb::Order& m = matchOrders[i];
    if (m.status() == Completed) {
      book.balances[m.orderid()] = 0;
      if (Error err = book.orders->DelRow(Borrow(m))) {
        return Logged("orderTable.DelRow", err);
      }
      auto done = std::make_shared<pb::Order>(m);
      done->set_index(index + i + 1);
      if (Error err = book.history->Replace(std::move(done))) {
        return Logged("historyTable.Replace", err);
      }
    } else if (m.status() == Ordered) {
      book.balances[m.orderid()] = m.balance();
      if (Error err = book.orders->Replace(Borrow(m))) {
        return Logged("orderTable.Replace", err);
      }
    } else {
      continue;
    }
    int64_t& sum = taken[m.limitorder().price()];
    sum = SatAdd(sum, m.executed());
  }
  const int32_t side = OpSwap(l.op());
  for (const auto& [price, sum] : taken) {
    auto [stored, err] =
        StoredLevel(book, l.leftasset(), l.rightasset(), side, price);
    if (err) return Logged("marketTable.Replace", err);
    if (stored.Data == nullptr) continue;
    if (Error err = ShrinkLevel(book, std::move(stored), sum)) return err;
  }
  return nullptr;
}

}  // namespace

// ---- Local steps ----

Result<std::vector<pb::KeyValue>> Exchange::updateIndex(
    const pb::ReceiptExchange& receipt) {
  Book book;
  book.localdb = GetLocalDB();
  book.depth = NewMarketDepthTable(book.localdb);
  book.orders = NewMarketOrderTable(book.localdb);
  book.history = NewHistoryOrderTable(book.localdb);
  const pb::Order& order = receipt.order();
  switch (order.status()) {
    case Ordered:
    case Completed:
      if (Error err = updateOrder(book, order, receipt.index())) {
        return {{}, err};
      }
      if (Error err = updateMatchOrders(book, order, receipt.matchorders(),
                                        receipt.index())) {
        return {{}, err};
      }
      break;
    case Revoked:
      if (Error err = updateOrder(book, order, receipt.index())) {
        return {{}, err};
      }
      break;
    default:
      break;
  }
  std::vector<pb::KeyValue> kvs;
  struct Part {
    table::Table* t;
    const char* key;
  } parts[] = {{book.depth.get(), "marketTable.Save"},
               {book.orders.get(), "orderTable.Save"},
               {book.history.get(), "historyTable.Save"}};
  for (const Part& part : parts) {
    auto [list, err] = part.t->Save();
    if (err) return {{}, Logged(part.key, err)};
    MoveAppend(std::move(list), &kvs);
  }
  return {std::move(kvs), nullptr};
}

dapp::LocalResult Exchange::execLocal(const pb::Transaction& tx,
                                      const pb::ReceiptData* receipt,
                                      int64_t logTy) {
  auto set = std::make_unique<pb::LocalDBSet>();
  if (receipt == nullptr || receipt->ty() != 2)
    return {std::move(set), nullptr};
  // The dispatch turns this stop into an empty set.
  if (GetLocalDB() == nullptr)
    Panic("exchange: local step without a local store");
  std::vector<pb::KeyValue> kvs;
  // A log's records (its order, the orders it matched, their assets and
  // texts) live only for this step: they are decoded into an arena whose
  // first block is on the stack, rather than allocated one by one.
  alignas(std::max_align_t) char first[4096];
  google::protobuf::ArenaOptions options;
  options.initial_block = first;
  options.initial_block_size = sizeof first;
  google::protobuf::Arena arena(options);
  for (const pb::ReceiptLog& log : receipt->logs()) {
    if (log.ty() != logTy) continue;
    auto* re =
        google::protobuf::Arena::CreateMessage<pb::ReceiptExchange>(&arena);
    if (Error err = codec::Decode(log.log(), re)) return {nullptr, err};
    auto [list, err] = updateIndex(*re);
    if (err) {
      // The step goes on with the other logs, so the book now differs from
      // the state: say which transaction and log it missed.
      elog().Error("ExecLocal: order book not updated", "txhash",
                   common::ToHex(types::Hash(tx)), "logty", log.ty(), "err",
                   err);
      continue;
    }
    MoveAppend(std::move(list), &kvs);
  }
  if (kvs.empty()) return {std::move(set), nullptr};
  std::vector<pb::KeyValue> writes =
      AddRollbackKV(tx, tx.execer(), std::move(kvs));
  auto* out = set->mutable_kv();
  out->Reserve(static_cast<int>(writes.size()));
  for (auto& kv : writes) out->Add(std::move(kv));
  return {std::move(set), nullptr};
}

dapp::LocalResult Exchange::ExecLocal_LimitOrder(const pb::LimitOrder&,
                                                 const pb::Transaction& tx,
                                                 const pb::ReceiptData* receipt,
                                                 int) {
  return execLocal(tx, receipt, TyLimitOrderLog);
}

dapp::LocalResult Exchange::ExecLocal_MarketOrder(
    const pb::MarketOrder&, const pb::Transaction& tx,
    const pb::ReceiptData* receipt, int) {
  return execLocal(tx, receipt, TyMarketOrderLog);
}

dapp::LocalResult Exchange::ExecLocal_RevokeOrder(
    const pb::RevokeOrder&, const pb::Transaction& tx,
    const pb::ReceiptData* receipt, int) {
  return execLocal(tx, receipt, TyRevokeOrderLog);
}

dapp::LocalResult Exchange::ExecDelLocal(const pb::Transaction& tx,
                                         const pb::ReceiptData*, int) {
  auto [kvs, err] = DelRollbackKV(tx, tx.execer());
  if (err) return {nullptr, err};
  auto set = std::make_unique<pb::LocalDBSet>();
  set->mutable_kv()->Reserve(static_cast<int>(kvs.size()));
  for (auto& kv : kvs) set->mutable_kv()->Add(std::move(kv));
  return {std::move(set), nullptr};
}

}  // namespace quarnel::exchange
