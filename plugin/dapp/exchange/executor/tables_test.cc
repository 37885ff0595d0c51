/*
 * Pins the texts under which depth levels, open orders and order history are stored, since a
 * changed text would lose rows already written. A message goes into a row description as its
 * payload, and the key text is read back by index name or built directly with PriceKey and IDKey.
 * Further cases cover symbols that are refused, payloads of the wrong message type, the empty
 * rows, and the prefixes of the tables built over an in-memory store.
 */
#include "plugin/dapp/exchange/executor/tables.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/executor_test_util.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

using namespace testutil;  // NOLINT

// Folds both outcomes of Get into one string, so a single comparison covers them: the key text on
// success, the error's message in angle brackets otherwise. A refused payload is recorded as a
// failure but does not stop the look-up.
std::string KeyOf(table::RowMeta& meta,
                  std::shared_ptr<const table::Message> rec,
                  std::string_view name) {
  EXPECT_FALSE(meta.SetPayload(std::move(rec)));
  auto [text, err] = meta.Get(name);
  return err ? "<" + err.message() + ">" : text;
}

TEST(ExchangeTables, KeyTexts) {
  MarketDepthRow depth;
  auto level = std::make_shared<pb::MarketDepth>();
  *level->mutable_leftasset() = Zebo();
  *level->mutable_rightasset() = Molt();
  level->set_op(OpSell);
  level->set_price(kUnit);
  EXPECT_EQ(KeyOf(depth, level, "price"), "zebo:MOLT:2:0000000100000000");
  // The width of 16 is a minimum, not a cut: 10^16 has 17 digits and is printed whole, without
  // filling.
  level->set_price(MaxPrice);
  EXPECT_EQ(KeyOf(depth, level, "price"), "zebo:MOLT:2:10000000000000000");

  auto order = std::make_shared<pb::Order>(
      OrderOf(Position(10, 2), Limit(kUnit, kUnit, OpBuy), kUnit));
  // The index differs from the order's id, so the history key below shows that it is built from
  // the index and not from orderID.
  order->set_index(7);
  OrderRow open;
  EXPECT_EQ(KeyOf(open, order, "orderID"), "0000000000010000020000");
  EXPECT_EQ(KeyOf(open, order, "market_order"), "zebo:MOLT:1:0000000100000000");
  EXPECT_EQ(KeyOf(open, order, "addr_status"), std::string(kAddrA) + ":0");
  HistoryOrderRow history;
  EXPECT_EQ(KeyOf(history, order, "index"), "0000000000000000000007");
  EXPECT_EQ(KeyOf(history, order, "name"), "zebo:MOLT");
  EXPECT_EQ(KeyOf(history, order, "addr_status"), std::string(kAddrA) + ":0");

  // Absent assets give empty symbols.
  auto bare = std::make_shared<pb::Order>();
  // An unset op and price print as 0, and the separators stay even with nothing between them.
  EXPECT_EQ(KeyOf(open, bare, "market_order"), "::0:0000000000000000");
  EXPECT_EQ(KeyOf(history, bare, "name"), ":");

  // A name that belongs to another table, to no table, or is empty gives an error rather than an
  // empty key text.
  for (const char* name : {"price", "primary", ""}) {
    EXPECT_EQ(KeyOf(open, order, name), "<ErrNotFound>") << name;
  }
  EXPECT_EQ(KeyOf(depth, level, "orderID"), "<ErrNotFound>");
}

// Zero filling at the edges of the number range, the sign counted in the
// width (the texts of stored keys, so they must never change).
TEST(ExchangeTables, NumbersInKeyTexts) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // One number in both widths, 22 for ids and 16 for prices. For -1 the sign takes one place,
  // leaving 21 or 15 digits; the 19 digits of kMax get three zeros as an id and none as a price.
  struct Case {
    int64_t n;
    const char* id;
    const char* price;
  } cases[] = {
      {0, "0000000000000000000000", "0000000000000000"},
      {1, "0000000000000000000001", "0000000000000001"},
      {-1, "-000000000000000000001", "-000000000000001"},
      {MaxPrice, "0000010000000000000000", "10000000000000000"},
      {kMax, "0009223372036854775807", "9223372036854775807"},
      {kMin, "-009223372036854775808", "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDKey(c.n), c.id) << c.n;
    // The state key ends in the same 22 digits as the table key, so both name an order alike.
    EXPECT_EQ(OrderStateKey(c.n), std::string("mavl-exchange-orderID:") + c.id)
        << c.n;
    EXPECT_EQ(PriceKey("zebo", "MOLT", -3, c.n).value,
              std::string("zebo:MOLT:-3:") + c.price)
        << c.n;
  }
}

// "a:b"/"c" and "a"/"b:c" would share every key text; neither is written.
TEST(ExchangeTables, SymbolsWithColonAreRefused) {
  // Unrefused, both orders would give "a:b:c:1:0000000100000000" as their market_order text.
  auto one = std::make_shared<pb::Order>(OrderOf(
      1, Limit(kUnit, kUnit, OpBuy, Asset("token", "a:b"), Asset("token", "c")),
      kUnit));
  auto two = std::make_shared<pb::Order>(OrderOf(
      2, Limit(kUnit, kUnit, OpBuy, Asset("token", "a"), Asset("token", "b:c")),
      kUnit));
  OrderRow open;
  HistoryOrderRow history;
  for (const auto& o : {one, two}) {
    EXPECT_EQ(KeyOf(open, o, "market_order"), "<" + ErrAsset.message() + ">");
    EXPECT_EQ(KeyOf(history, o, "name"), "<" + ErrAsset.message() + ">");
  }
  EXPECT_EQ(PriceKey("a:b", "c", 1, 1).err, ErrAsset);
  EXPECT_EQ(PriceKey("a", "b:c", 1, 1).err, ErrAsset);

  db::MemKV kv;
  auto t = NewMarketOrderTable(&kv);
  // The key builder's own error comes back through the table, and the store stays empty: not even
  // the primary row is left behind.
  EXPECT_EQ(t->Replace(one), ErrAsset);
  EXPECT_EQ(kv.size(), 0u);
}

TEST(ExchangeTables, RowsAndTypes) {
  MarketDepthRow depth;
  OrderRow open;
  HistoryOrderRow history;
  auto order = std::make_shared<pb::Order>();
  auto level = std::make_shared<pb::MarketDepth>();
  EXPECT_EQ(depth.SetPayload(order), config::ErrTypeAsset);
  EXPECT_EQ(open.SetPayload(level), config::ErrTypeAsset);
  EXPECT_EQ(history.SetPayload(level), config::ErrTypeAsset);

  // Only the history description fills in a limit order; the open-order row leaves it unset.
  auto row = history.CreateRow();
  const auto* h = dynamic_cast<const pb::Order*>(row.Data.get());
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->has_limitorder());
  row = open.CreateRow();
  const auto* o = dynamic_cast<const pb::Order*>(row.Data.get());
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->has_limitorder());
  row = depth.CreateRow();
  EXPECT_NE(dynamic_cast<const pb::MarketDepth*>(row.Data.get()), nullptr);

  // Every table builds over a store, and its keys carry the names.
  db::MemKV kv;
  // Primary rows sit under "-d-" and index rows under "-m-" plus the index name, so a scan of one
  // never meets the other.
  EXPECT_EQ(NewMarketDepthTable(&kv)->primaryPrefix(),
            "LODB-exchange-depth-d-");
  EXPECT_EQ(NewMarketOrderTable(&kv)->indexPrefix("market_order"),
            "LODB-exchange-order-m-market_order-");
  EXPECT_EQ(NewHistoryOrderTable(&kv)->indexPrefix("name"),
            "LODB-exchange-history-m-name-");
}

}  // namespace
}  // namespace quarnel::exchange
