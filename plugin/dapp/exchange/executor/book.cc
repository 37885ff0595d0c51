#include "plugin/dapp/exchange/executor/book.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

// Callers spell "from the start" as an empty string; the table listing gets it as an absent
// position, not as an empty key.
std::optional<std::string_view> PositionOf(std::string_view position) {
  if (position.empty()) return std::nullopt;
  return position;
}

// Null when the row holds no record or one of another type. The row keeps ownership, so the
// pointer must not outlive it.
pb::Order* OrderOf(const table::Row& row) {
  return dynamic_cast<pb::Order*>(row.Data.get());
}

}  // namespace

bool SameAsset(const pb::asset& a, const pb::asset& b) {
  return a.execer() == b.execer() && a.symbol() == b.symbol();
}

std::string OrderStateKey(int64_t id) {
  std::string key;
  key.reserve(44);
  key.append("mavl-exchange-orderID:").append(IDKey(id));
  return key;
}

Result<pb::Order> findOrderByOrderID(db::KV* statedb, db::KV* localdb,
                                     int64_t id) {
  // A driver whose stores were never set gives them as null.
  if (statedb == nullptr || localdb == nullptr) {
    return {pb::Order(), config::ErrNotInited};
  }
  auto orders = NewMarketOrderTable(localdb);
  if (auto [row, err] = orders->GetData(IDKey(id)); !err) {
    if (pb::Order* o = OrderOf(row)) return {std::move(*o), nullptr};
  }
  auto [value, err] = statedb->Get(OrderStateKey(id));
  if (err) {
    elog().Error("findOrderByOrderID.Get", "orderID", id, "err", err);
    return {pb::Order(), err};
  }
  pb::Order order;
  if (Error derr = codec::Decode(value, &order)) {
    elog().Error("findOrderByOrderID.Decode", "orderID", id, "err", derr);
    return {pb::Order(), derr};
  }
  return {std::move(order), nullptr};
}

Result<pb::OrderList> findOrderIDListByPrice(
    db::KV* localdb, const pb::asset& left, const pb::asset& right,
    int64_t price, int32_t op, int32_t direction, std::string_view position) {
  auto fail = [&](Error err) -> Result<pb::OrderList> {
    elog().Error("findOrderIDListByPrice.", "left", &left, "right", &right,
                 "price", price, "err", err);
    return {pb::OrderList(), err};
  };
  // Prices are padded to 16 digits but MaxPrice has 17, so this prefix alone does not pin the
  // price; the loop compares it again.
  auto [prefix, kerr] = PriceKey(left.symbol(), right.symbol(), op, price);
  if (kerr) return fail(kerr);
  auto orders = NewMarketOrderTable(localdb);
  auto [rows, err] = orders->ListIndex("market_order", prefix,
                                       PositionOf(position), Count, direction);
  if (err) return fail(err);
  pb::OrderList list;
  for (const table::Row& row : rows) {
    pb::Order* o = OrderOf(row);
    if (o == nullptr) continue;
    // The key names the pair by symbols only and carries no end mark after
    // the price: hand matching only orders it may settle.
    const pb::LimitOrder& l = o->limitorder();
    if (l.price() != price || l.op() != op || !SameAsset(l.leftasset(), left) ||
        !SameAsset(l.rightasset(), right)) {
      continue;
    }
    // The rows were read for this listing alone: take their records.
    list.add_list()->Swap(o);
  }
  // Counts the rows listed, not the orders kept. A caller walking a level must therefore stop on
  // an empty primary key, not on an empty list.
  if (rows.size() == static_cast<size_t>(Count)) {
    list.set_primarykey(rows.back().Primary);
  }
  if (list.list_size() == 0 && list.primarykey().empty()) {
    return fail(config::ErrNotFound);
  }
  return {std::move(list), nullptr};
}

Result<pb::MarketDepthList> QueryMarketDepth(db::KV* localdb,
                                             const pb::asset& left,
                                             const pb::asset& right, int32_t op,
                                             std::string_view position,
                                             int32_t count) {
  if (count == 0) count = Count;
  auto [key, kerr] = PriceKey(left.symbol(), right.symbol(), op, 0);
  if (kerr) return {pb::MarketDepthList(), kerr};
  // The listing prefix is "left:right:op", so a position that is no level
  // key but lies under it (the bare prefix, say) still starts the listing.
  // It also covers the keys of a side 10, 11, ... or 20, 21, ... (which
  // sort before the side's own, as digits sort before ":"): only rows under
  // "left:right:op:" are levels of this side.
  const std::string level = key.substr(0, key.rfind(':') + 1);
  const std::string_view prefix =
      std::string_view(level).substr(0, level.size() - 1);
  auto depth = NewMarketDepthTable(localdb);
  const int32_t direction = op == OpBuy ? db::ListDESC : db::ListASC;
  pb::MarketDepthList list;
  std::string pos(position);
  for (;;) {
    auto [rows, err] =
        depth->ListIndex("price", prefix, PositionOf(pos), count, direction);
    // A listing that found nothing after levels already taken ends the page.
    if (err == config::ErrNotFound && list.list_size() > 0) break;
    if (err) return {pb::MarketDepthList(), err};
    for (const table::Row& row : rows) {
      if (!row.Primary.starts_with(level)) continue;
      auto* d = dynamic_cast<pb::MarketDepth*>(row.Data.get());
      if (d == nullptr) continue;
      list.add_list()->Swap(d);
      if (list.list_size() == count) {
        list.set_primarykey(row.Primary);
        return {std::move(list), nullptr};
      }
    }
    // Only a full listing may have rows after it; rows of other sides were
    // skipped, so the page is refilled from the listing's last row.
    if (count <= 0 || rows.size() < static_cast<size_t>(count)) break;
    pos = rows.back().Primary;
  }
  if (list.list_size() == 0)
    return {pb::MarketDepthList(), config::ErrNotFound};
  return {std::move(list), nullptr};
}

Result<pb::MarketDepth> queryMarketDepth(db::KV* localdb, const pb::asset& left,
                                         const pb::asset& right, int32_t op,
                                         int64_t price) {
  // The whole key is the level's primary key, so one read finds it without a listing.
  auto [key, kerr] = PriceKey(left.symbol(), right.symbol(), op, price);
  if (kerr) return {pb::MarketDepth(), kerr};
  auto depth = NewMarketDepthTable(localdb);
  auto [row, err] = depth->GetData(key);
  if (err) return {pb::MarketDepth(), err};
  const auto* d = dynamic_cast<const pb::MarketDepth*>(row.Data.get());
  // A record of the wrong type must not look like ErrNotFound, which callers take for a level that
  // does not exist.
  if (d == nullptr) return {pb::MarketDepth(), config::ErrDecode};
  return {*d, nullptr};
}

}  // namespace quarnel::exchange
