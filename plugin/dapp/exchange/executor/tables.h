// The exchange's order book in the node's local store: three tables under
// the prefix "LODB-exchange".
//
//   table    primary                      indexes
//   depth    "price"   L:R:op:%016d price  none
//   order    "orderID" %022d orderID      "market_order" L:R:op:%016d price,
//                                         "addr_status" addr:status
//   history  "index"   %022d index        "name" L:R, "addr_status"
//
// L and R are the symbols of the left and right assets (an absent asset has
// the empty symbol); prices and ids are zero-filled so that byte order is
// numeric order (the highest admitted price, 10^16, has 17 digits and sorts
// right after 10^15). Keys name assets by symbol only: pairs whose assets
// differ only in their executors share rows, which the book's reads sort out
// (book.h). A symbol holding ":" could make two pairs share a key text, so
// the key builders refuse it (ErrAsset) and no row of it is written.
//
// Open orders (status 0) live in "order"; completed and revoked ones in
// "history", under a position that never collides: an order filled at once
// under its own id, resting orders filled by an order under that order's
// position + 1, 2, ..., a revoked order under the revoking transaction's
// position.
//
// Thread safety: the descriptions are process-wide and read-only; a table
// object and its row description serve one task at a time.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_TABLES_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_TABLES_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/db/kv.h"
#include "common/db/table/table.h"
#include "plugin/dapp/exchange/types/exchange.h"

namespace quarnel::exchange {

inline constexpr std::string_view kTablePrefix = "LODB-exchange";

// Key texts, shared by the row descriptions and the reads.
// "%s:%s:%d:%016d": a depth row's primary key and an open order's
// "market_order" text. ErrAsset for a symbol holding ":".
[[nodiscard]] Result<std::string> PriceKey(std::string_view left,
                                           std::string_view right, int32_t op,
                                           int64_t price);
// "%022d": the primary key of "order" and "history".
std::string IDKey(int64_t id);

// Depth levels: "price".
class MarketDepthRow : public table::TypedRowMeta<pb::MarketDepth> {
 public:
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
};

// Open orders: "orderID", "market_order", "addr_status".
class OrderRow : public table::TypedRowMeta<pb::Order> {
 public:
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
};

// Completed and revoked orders: "index", "name", "addr_status". Its empty
// row carries an empty limit order.
class HistoryOrderRow : public table::TypedRowMeta<pb::Order> {
 public:
  table::Row CreateRow() override;
  [[nodiscard]] Result<std::string> Get(std::string_view key) override;
};

// Tables over the driver's local store (not owned; must outlive them).
// The descriptions are fixed and valid, so building never fails.
std::unique_ptr<table::Table> NewMarketDepthTable(db::KV* kvdb);
std::unique_ptr<table::Table> NewMarketOrderTable(db::KV* kvdb);
std::unique_ptr<table::Table> NewHistoryOrderTable(db::KV* kvdb);

}  // namespace quarnel::exchange

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_TABLES_H_
