/*
 * Builds the key texts of the three local tables and the tables themselves. A table is made by
 * Build from a row description and a shared option: the option lists the key names, and the row's
 * Get turns each name into text from the current record. The names in both must agree, since Get
 * answers an unknown one with ErrNotFound. Changing a text's format would strand the rows already
 * stored under the old one.
 */
#include "plugin/dapp/exchange/executor/tables.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "base/stop.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

table::Option* DepthOption() {
  // Made once, on the first call, and never deleted, so the pointer stays valid until the process
  // ends.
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

bool HasColon(std::string_view s) {
  return s.find(':') != std::string_view::npos;
}

// Key texts are built many times per order-book change: they are put
// together by hand, a formatting library's general path costing several
// times more. Decimal as fmt's "{:0Nd}" writes it: the sign counts in the
// width and the zeros go after it.
void AppendDecimal(std::string* out, int64_t v, int width) {
  char digits[20];
  // Negating in unsigned arithmetic keeps the lowest int64 defined: its magnitude, 2^63, has 19
  // digits, so it fits the buffer and the conversion cannot fail.
  const uint64_t mag =
      v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, mag);
  const int n = static_cast<int>(end - digits);
  // The sign uses up one place of the width: -5 at width 4 becomes "-005".
  if (v < 0) {
    out->push_back('-');
    width--;
  }
  if (width > n) out->append(static_cast<size_t>(width - n), '0');
  out->append(digits, end);
}

// The reserved 12 bytes cover the colon and the longest int32, 11 characters with its sign.
std::string AddrStatus(const pb::Order& o) {
  std::string out;
  out.reserve(o.addr().size() + 12);
  out.append(o.addr()).push_back(':');
  AppendDecimal(&out, o.status(), 0);
  return out;
}

std::unique_ptr<table::Table> Build(std::unique_ptr<table::RowMeta> meta,
                                    db::KV* kvdb, table::Option* opt) {
  auto [t, err] = table::NewTable(std::move(meta), kvdb, opt);
  if (err) Panic(err.message());
  // The move must be spelled out: a structured binding is not moved implicitly, and a unique_ptr
  // cannot be copied.
  return std::move(t);
}

}  // namespace

// Symbols "A" and "B" with op 1 and price 250 give "A:B:1:0000000000000250".
Result<std::string> PriceKey(std::string_view left, std::string_view right,
                             int32_t op, int64_t price) {
  // Without this check "a:b" with "c" and "a" with "b:c" would both begin "a:b:c:".
  if (HasColon(left) || HasColon(right)) return {"", ErrAsset};
  std::string out;
  out.reserve(left.size() + right.size() + 36);
  out.append(left).push_back(':');
  out.append(right).push_back(':');
  AppendDecimal(&out, op, 0);
  out.push_back(':');
  AppendDecimal(&out, price, 16);
  return {std::move(out), nullptr};
}

std::string IDKey(int64_t id) {
  std::string out;
  out.reserve(22);
  // No int64 has more than 19 digits, so every non-negative id is padded to the same length.
  AppendDecimal(&out, id, 22);
  return out;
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
  // Same text as the primary key of the depth row for this pair, side and price, so a level leads
  // straight to its orders.
  if (key == "market_order") {
    const pb::LimitOrder& l = o.limitorder();
    return PriceKey(l.leftasset().symbol(), l.rightasset().symbol(), l.op(),
                    l.price());
  }
  if (key == "addr_status") return {AddrStatus(o), nullptr};
  return {"", config::ErrNotFound};
}

table::Row HistoryOrderRow::CreateRow() {
  table::Row row;
  auto o = std::make_shared<pb::Order>();
  // Touching the field marks it as present, so the empty row differs from a plain pb::Order.
  o->mutable_limitorder();
  row.Data = std::move(o);
  return row;
}

Result<std::string> HistoryOrderRow::Get(std::string_view key) {
  const pb::Order& o = current();
  if (key == "index") return {IDKey(o.index()), nullptr};
  // Side and price are left out, so buy and sell orders of a pair are listed together. PriceKey is
  // not used here, hence the separate colon check.
  if (key == "name") {
    const pb::LimitOrder& l = o.limitorder();
    if (HasColon(l.leftasset().symbol()) || HasColon(l.rightasset().symbol())) {
      return {"", ErrAsset};
    }
    std::string out;
    out.reserve(l.leftasset().symbol().size() + l.rightasset().symbol().size() +
                1);
    out.append(l.leftasset().symbol()).push_back(':');
    out.append(l.rightasset().symbol());
    return {std::move(out), nullptr};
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
