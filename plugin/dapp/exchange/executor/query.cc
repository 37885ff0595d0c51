/*
 * Answers read requests on the exchange in two layers. The Query_ functions check a parameter
 * record, stop at the first error with a null result, and pass plain values on to a reader. The
 * two order-list readers open a table on the local database, list rows by an index text and turn
 * them into orders. Nothing is remembered between calls: a caller gets the next page by sending
 * back the position returned with the last one.
 */
#include "plugin/dapp/exchange/executor/query.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

constexpr int32_t kMaxCount = 20;

// An empty position means a first page and becomes no position at all. The result borrows the
// caller's text, which must outlive the listing call.
std::optional<std::string_view> Position(std::string_view p) {
  if (p.empty()) return std::nullopt;
  return p;
}

// Null when the row holds no record or one of another type; both callers skip such a row. The
// pointer is valid as long as the row is.
const pb::Order* OrderOfRow(const table::Row& row) {
  return dynamic_cast<const pb::Order*>(row.Data.get());
}

// A matched order's record has executed for its latest trade alone, so the total is worked out
// from what is left: amount 3 and balance 1 show 2. The row's own record stays unchanged.
pb::Order Shown(const pb::Order& o) {
  pb::Order out = o;
  out.set_executed(o.limitorder().amount() - o.balance());
  return out;
}

// A protobuf getter gives an empty default record for an unset field; passing null instead lets
// the pair check tell a missing asset from a present one.
const pb::asset* AssetOrNull(bool has, const pb::asset& a) {
  return has ? &a : nullptr;
}

}  // namespace

Error CheckCount(int32_t count) {
  return count >= 0 && count <= kMaxCount ? Error() : ErrCount;
}

Error CheckDirection(int32_t direction) {
  return direction == 0 || direction == 1 ? Error() : ErrDirection;
}

// A range test suffices because the three statuses are the consecutive values 0, 1 and 2.
Error CheckStatus(int32_t status) {
  return status >= Ordered && status <= Revoked ? Error() : ErrStatus;
}

Result<std::unique_ptr<pb::MarketDepthList>> Query_QueryMarketDepth(
    Exchange& e, const pb::QueryMarketDepth& in) {
  if (Error err = CheckCount(in.count())) return {nullptr, err};
  if (Error err = CheckExchangeAsset(
          AssetOrNull(in.has_leftasset(), in.leftasset()),
          AssetOrNull(in.has_rightasset(), in.rightasset()))) {
    return {nullptr, err};
  }
  if (Error err = CheckOp(in.op())) return {nullptr, err};
  auto [list, err] =
      QueryMarketDepth(e.GetLocalDB(), in.leftasset(), in.rightasset(), in.op(),
                       in.primarykey(), in.count());
  if (err) return {nullptr, err};
  return {std::make_unique<pb::MarketDepthList>(std::move(list)), nullptr};
}

Result<std::unique_ptr<pb::OrderList>> Query_QueryHistoryOrderList(
    Exchange& e, const pb::QueryHistoryOrderList& in) {
  // The pair is checked before the count here, the other way round from the depth query, so a
  // request wrong in both gets the pair's error. ParameterChecks depends on these orders.
  if (Error err = CheckExchangeAsset(
          AssetOrNull(in.has_leftasset(), in.leftasset()),
          AssetOrNull(in.has_rightasset(), in.rightasset()))) {
    return {nullptr, err};
  }
  if (Error err = CheckCount(in.count())) return {nullptr, err};
  if (Error err = CheckDirection(in.direction())) return {nullptr, err};
  auto [list, err] =
      QueryHistoryOrderList(e.GetLocalDB(), in.leftasset(), in.rightasset(),
                            in.primarykey(), in.count(), in.direction());
  if (err) return {nullptr, err};
  return {std::make_unique<pb::OrderList>(std::move(list)), nullptr};
}

Result<std::unique_ptr<pb::Order>> Query_QueryOrder(Exchange& e,
                                                    const pb::QueryOrder& in) {
  // Zero is what protobuf reports for an unset id. A negative id passes and ends as ErrNotFound in
  // the lookup.
  if (in.orderid() == 0) return {nullptr, ErrOrderID};
  auto [order, err] =
      findOrderByOrderID(e.GetStateDB(), e.GetLocalDB(), in.orderid());
  if (err) return {nullptr, err};
  // Not passed through Shown, so executed can differ from what the lists show for the same order.
  return {std::make_unique<pb::Order>(std::move(order)), nullptr};
}

Result<std::unique_ptr<pb::OrderList>> Query_QueryOrderList(
    Exchange& e, const pb::QueryOrderList& in) {
  if (Error err = CheckStatus(in.status())) return {nullptr, err};
  if (Error err = CheckCount(in.count())) return {nullptr, err};
  if (Error err = CheckDirection(in.direction())) return {nullptr, err};
  if (in.address().empty()) return {nullptr, ErrAddr};
  auto [list, err] =
      QueryOrderList(e.GetLocalDB(), in.address(), in.status(), in.count(),
                     in.direction(), in.primarykey());
  if (err) return {nullptr, err};
  return {std::make_unique<pb::OrderList>(std::move(list)), nullptr};
}

Result<pb::OrderList> QueryHistoryOrderList(db::KV* localdb,
                                            const pb::asset& left,
                                            const pb::asset& right,
                                            std::string_view position,
                                            int32_t count, int32_t direction) {
  auto table = NewHistoryOrderTable(localdb);
  const std::string text = fmt::format("{}:{}", left.symbol(), right.symbol());
  // Settled before the loop, as count is at once the rows asked per listing, the orders wanted and
  // the measure of a short listing.
  if (count == 0) count = Count;
  pb::OrderList list;
  std::string pos(position);
  // Rows are filtered after they are listed, so count rows may give fewer orders. Each round
  // continues after the last row read, kept or not, until the page is full or the history ends.
  for (;;) {
    auto [rows, err] =
        table->ListIndex("name", text, Position(pos), count, direction);
    // Also the normal end of a later round: if the first 10 rows gave 8 orders and no more follow,
    // those 8 are returned with no next position.
    if (err == config::ErrNotFound) return {std::move(list), nullptr};
    if (err) {
      elog().Error("QueryCompletedOrderList.", "left", &left, "right", &right,
                   "err", err.message());
      return {pb::OrderList(), err};
    }
    for (const auto& row : rows) {
      const pb::Order* o = OrderOfRow(row);
      if (o == nullptr || o->status() == Revoked) continue;
      // "zebo:MOLT" also begins the index text of "zebo:MOLTX", and pairs
      // differing only in executors share it: keep this pair's rows only.
      if (!SameAsset(o->limitorder().leftasset(), left) ||
          !SameAsset(o->limitorder().rightasset(), right)) {
        continue;
      }
      *list.add_list() = Shown(*o);
      if (list.list_size() == count) {
        // The position is that of the row just taken, not of the listing's last row; otherwise the
        // unread rest of this listing would be missing from the next page.
        list.set_primarykey(row.Primary);
        return {std::move(list), nullptr};
      }
    }
    if (static_cast<int32_t>(rows.size()) < count) {
      return {std::move(list), nullptr};
    }
    // At least count rows were listed and count is 1 or more, so a last row exists.
    pos = rows.back().Primary;
  }
}

Result<pb::OrderList> QueryOrderList(db::KV* localdb, std::string_view address,
                                     int32_t status, int32_t count,
                                     int32_t direction,
                                     std::string_view position) {
  // Finished orders are read from the history table and open ones from the order table, so the
  // status picks the table as well as the index text.
  auto table = status == Completed || status == Revoked
                   ? NewHistoryOrderTable(localdb)
                   : NewMarketOrderTable(localdb);
  // Must give the same text as AddrStatus in tables.cc. Address and status are both part of it, so
  // one listing is enough and no refill loop is needed.
  const std::string text = fmt::format("{}:{}", address, status);
  if (count == 0) count = Count;
  auto [rows, err] = table->ListIndex("addr_status", text, Position(position),
                                      count, direction);
  if (err) {
    elog().Error("QueryOrderList.", "addr", address, "err", err.message());
    return {pb::OrderList(), err};
  }
  pb::OrderList list;
  for (const auto& row : rows) {
    if (const pb::Order* o = OrderOfRow(row)) *list.add_list() = Shown(*o);
  }
  // Tests the rows listed, not the orders kept, and count is at least 1 here, so back() is valid.
  // A full page gets a position even if nothing follows it.
  if (static_cast<int32_t>(rows.size()) == count) {
    list.set_primarykey(rows.back().Primary);
  }
  return {std::move(list), nullptr};
}

}  // namespace quarnel::exchange
