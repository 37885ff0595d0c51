/*
 * Defines how price levels, open orders and finished orders are keyed in the local database, and
 * opens a table for each. A table joins a row type, which turns its current record into key text
 * by name, with an option naming the primary key and the indexes; each name in an option has to be
 * one that the row's Get answers. Numbers in ordered keys are zero-padded so that text order
 * follows numeric order. A level's primary key and the market_order index of its orders come from
 * the same PriceKey, which ties the two tables together.
 */
#include "plugin/dapp/exchange/executor/tables.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <utility>

#include "base/stop.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

table::Option* DepthOption() {
  // Built on first use and never freed, so the pointer stays valid for every table opened with it.
  // The other two options work the same way.
  static auto* opt =
      new table::Option{std::string(kTablePrefix), "depth", "price", false, {}};
  return opt;
}

table::Option* OrderOption() {
  static auto* opt = new table::Option{std::string(kTablePrefix),
                                       "order",
                                       "orderID",
                                       false,
                                       {"market_order", "addr_status"}};
  return opt;
}

table::Option* HistoryOption() {
  static auto* opt = new table::Option{std::string(kTablePrefix),
                                       "history",
                                       "index",
                                       false,
                                       {"name", "addr_status"}};
  return opt;
}

// The colon separates the parts of a key. With colons in symbols, "a:b" with "c" and "a" with
// "b:c" would both read "a:b:c".
bool HasColon(std::string_view s) {
  return s.find(':') != std::string_view::npos;
}

// Key texts are built on every order-book change: their formats are
// compiled once, not parsed per call.
std::string AddrStatus(const pb::Order& o) {
  // The status is part of the text, so an order's index entry changes whenever its status does.
  return fmt::format(FMT_COMPILE("{}:{}"), o.addr(), o.status());
}

std::unique_ptr<table::Table> Build(std::unique_ptr<table::RowMeta> meta,
                                    db::KV* kvdb, table::Option* opt) {
  auto [t, err] = table::NewTable(std::move(meta), kvdb, opt);
  // Failure ends here, so callers get a table and have no error to check.
  if (err) Panic(err.message());
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move is required.
  return std::move(t);
}

}  // namespace

// Price 200000000 becomes 0000000200000000. Sixteen digits keep text and price order alike below
// 10^16; 10^16 itself has 17 and sorts directly after 10^15, which the matching walk has to allow
// for.
Result<std::string> PriceKey(std::string_view left, std::string_view right,
                             int32_t op, int64_t price) {
  if (HasColon(left) || HasColon(right)) return {"", ErrAsset};
  return {fmt::format(FMT_COMPILE("{}:{}:{}:{:016d}"), left, right, op, price),
          nullptr};
}

// An int64 has at most 19 digits, so 22 places never overflow and non-negative ids sort by value.
std::string IDKey(int64_t id) {
  return fmt::format(FMT_COMPILE("{:022d}"), id);
}

Result<std::string> MarketDepthRow::Get(std::string_view key) {
  const pb::MarketDepth& d = current();
  if (key == "price") {
    return PriceKey(d.leftasset().symbol(), d.rightasset().symbol(), d.op(),
                    d.price());
  }
  return {"", config::ErrNotFound};
}

Result<std::string> OrderRow::Get(std::string_view key) {
  const pb::Order& o = current();
  if (key == "orderID") return {IDKey(o.orderid()), nullptr};
  if (key == "market_order") {
    const pb::LimitOrder& l = o.limitorder();
    // The same text as the level's primary key, so all open orders of one pair, side and price
    // share it.
    return PriceKey(l.leftasset().symbol(), l.rightasset().symbol(), l.op(),
                    l.price());
  }
  if (key == "addr_status") return {AddrStatus(o), nullptr};
  return {"", config::ErrNotFound};
}

table::Row HistoryOrderRow::CreateRow() {
  table::Row row;
  auto o = std::make_shared<pb::Order>();
  // Calling the mutable accessor is enough for protobuf to mark the nested limit order as set,
  // though it is empty.
  o->mutable_limitorder();
  row.Data = std::move(o);
  return row;
}

Result<std::string> HistoryOrderRow::Get(std::string_view key) {
  const pb::Order& o = current();
  // History rows are keyed by index, not by order id.
  if (key == "index") return {IDKey(o.index()), nullptr};
  if (key == "name") {
    const pb::LimitOrder& l = o.limitorder();
    // PriceKey does this check for the other tables; this text is built without it, so symbols are
    // tested here.
    if (HasColon(l.leftasset().symbol()) || HasColon(l.rightasset().symbol())) {
      return {"", ErrAsset};
    }
    return {fmt::format(FMT_COMPILE("{}:{}"), l.leftasset().symbol(),
                        l.rightasset().symbol()),
            nullptr};
  }
  if (key == "addr_status") return {AddrStatus(o), nullptr};
  return {"", config::ErrNotFound};
}

std::unique_ptr<table::Table> NewMarketDepthTable(db::KV* kvdb) {
  return Build(std::make_unique<MarketDepthRow>(), kvdb, DepthOption());
}

std::unique_ptr<table::Table> NewMarketOrderTable(db::KV* kvdb) {
  return Build(std::make_unique<OrderRow>(), kvdb, OrderOption());
}

std::unique_ptr<table::Table> NewHistoryOrderTable(db::KV* kvdb) {
  // The description starts on the empty order, whose key texts are those of
  // the empty order with an empty limit order that CreateRow makes.
  return Build(std::make_unique<HistoryOrderRow>(), kvdb, HistoryOption());
}

}  // namespace quarnel::exchange
