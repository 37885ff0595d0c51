// The exchange's four named queries, reached through the driver's Query
// under "Query_" + name. Each checks its parameter record, then reads the
// local order book (tables.h) or an order's record in the chain state.
// Nothing here writes.
//
// Paging: count 0..20 (0: 10); primaryKey is the position a page starts
// after; a returned list's primaryKey is where the next page continues,
// empty when none follows. Listed orders show executed = amount - balance.
//
// Thread safety: reads only, on the caller's task.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_QUERY_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_QUERY_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "common/db/kv.h"
#include "plugin/dapp/exchange/types/exchange.h"

namespace quarnel::exchange {

class Exchange;

// 0 <= count <= 20, else ErrCount.
[[nodiscard]] Error CheckCount(int32_t count);
// 0 or 1, else ErrDirection.
[[nodiscard]] Error CheckDirection(int32_t direction);
// 0, 1 or 2, else ErrStatus.
[[nodiscard]] Error CheckStatus(int32_t status);

// Checks count, pair, side; then one page of levels (book.h).
[[nodiscard]] Result<std::unique_ptr<pb::MarketDepthList>>
Query_QueryMarketDepth(Exchange& e, const pb::QueryMarketDepth& in);
// Checks pair, count, direction; then QueryHistoryOrderList.
[[nodiscard]] Result<std::unique_ptr<pb::OrderList>>
Query_QueryHistoryOrderList(Exchange& e, const pb::QueryHistoryOrderList& in);
// ErrOrderID for id 0; else the order as stored (findOrderByOrderID).
[[nodiscard]] Result<std::unique_ptr<pb::Order>> Query_QueryOrder(
    Exchange& e, const pb::QueryOrder& in);
// Checks status, count, direction, then a non-empty address (ErrAddr);
// then QueryOrderList.
[[nodiscard]] Result<std::unique_ptr<pb::OrderList>> Query_QueryOrderList(
    Exchange& e, const pb::QueryOrderList& in);

// The completed (not revoked) orders of exactly this pair, `count` of them
// when the history holds that many after `position`, listing again as
// needed; then primaryKey is the last order's position. Rows of other
// pairs that share the index text (symbols only, and one symbol may begin
// another) are skipped like revoked ones. Nothing listed is an empty last
// page; a failed listing is logged ("QueryCompletedOrderList.") and
// returned.
[[nodiscard]] Result<pb::OrderList> QueryHistoryOrderList(
    db::KV* localdb, const pb::asset& left, const pb::asset& right,
    std::string_view position, int32_t count, int32_t direction);

// One listing of the orders of `address` in `status` (open orders for 0,
// the history for 1 and 2): primaryKey is the last row's when the page is
// full. Any failure, ErrNotFound for nothing listed, is logged
// ("QueryOrderList.") and returned.
[[nodiscard]] Result<pb::OrderList> QueryOrderList(
    db::KV* localdb, std::string_view address, int32_t status, int32_t count,
    int32_t direction, std::string_view position);

}  // namespace quarnel::exchange

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_QUERY_H_
