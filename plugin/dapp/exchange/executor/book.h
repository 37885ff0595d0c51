// Reads of the exchange's order book (tables.h) and of the order records in
// the chain state. The matching engine walks the opposite side with
// QueryMarketDepth and findOrderIDListByPrice; revocations and the order
// query read one order with findOrderByOrderID; the local steps read one
// level with queryMarketDepth. Nothing here writes.
//
// Listings rely on the local store's List (db::KVDB): at most `count`
// values, direction 1 ascending and 0 descending, and a start position
// continued strictly after. An empty listing and a missing level are
// config::ErrNotFound, compared by identity; every other failure is the
// store's error.
//
// Thread safety: reads only, on the caller's task.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_BOOK_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_BOOK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/db/kv.h"
#include "plugin/dapp/exchange/types/exchange.h"

namespace quarnel::exchange {

// Orders per page of findOrderIDListByPrice, and the default page of
// levels.
inline constexpr int32_t Count = 10;

// The state key of an order: "mavl-exchange-orderID:" and the id in 22
// digits.
std::string OrderStateKey(int64_t id);

// The open order of the id from the table "order", else the order record
// of the chain state. A failed state read is logged
// ("findOrderByOrderID.Get") and its error returned (ErrNotFound for an id
// no order has); a record that does not decode likewise
// ("findOrderByOrderID.Decode"). config::ErrNotInited, nothing read, when
// either store is null.
[[nodiscard]] Result<pb::Order> findOrderByOrderID(db::KV* statedb,
                                                   db::KV* localdb, int64_t id);

// One page of the open orders of side `op` at `price` of the pair, in
// `direction` order of their ids (1: oldest first), after the order
// `position` (empty: from the first). Of the Count rows listed, only
// orders of exactly this pair (executor and symbol of both assets) and
// price are handed out: rows of another pair sharing the symbols, and rows
// of the price 10^16 that the prefix of 10^15 also covers, are skipped.
// `primaryKey` is the last listed row's id when Count rows were listed, so
// a page may hold fewer orders, or none, and still have a next page. No
// orders and no next page: ErrNotFound. Errors are logged
// ("findOrderIDListByPrice.").
[[nodiscard]] Result<pb::OrderList> findOrderIDListByPrice(
    db::KV* localdb, const pb::asset& left, const pb::asset& right,
    int64_t price, int32_t op, int32_t direction, std::string_view position);

// One page of the levels of side `op` of the pair, best price first (buy
// side highest first, sell side lowest first), at most `count` (0: Count),
// after the level `position` (empty: from the first). Levels are kept per
// symbol pair, so pairs sharing both symbols share levels. `position` may be
// any key under "left:right:op" (the bare prefix starts from the first
// level); keys under it that are not this side's levels are skipped and the
// page refilled past them. `primaryKey` is the last level's key when the
// page is full. No levels: ErrNotFound. Errors are returned unlogged.
[[nodiscard]] Result<pb::MarketDepthList> QueryMarketDepth(
    db::KV* localdb, const pb::asset& left, const pb::asset& right, int32_t op,
    std::string_view position, int32_t count);

// The level of side `op` at `price` of the pair, or ErrNotFound.
[[nodiscard]] Result<pb::MarketDepth> queryMarketDepth(db::KV* localdb,
                                                       const pb::asset& left,
                                                       const pb::asset& right,
                                                       int32_t op,
                                                       int64_t price);

// Whether two assets name the same ledger (executor and symbol).
bool SameAsset(const pb::asset& a, const pb::asset& b);

}  // namespace quarnel::exchange

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_BOOK_H_
