/*
 * Fills the local store with depth levels and resting orders, reads them back through the
 * functions of book.h and compares prices, ids, page keys and errors. Levels and Sells write the
 * rows through the same tables that the reads open, so the key order under test is the real one.
 * Prices and Ids reduce a page to plain numbers in page order. Paging is tested by passing one
 * page's primary key as the position of the next read. Tests that count log lines must create
 * LogLines before the reads whose lines they count.
 */
#include "plugin/dapp/exchange/executor/book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/dapp/exchange/executor/executor_test_util.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

using namespace testutil;  // NOLINT

// Both helpers may be called several times in one test; the rows add up in local_, as the reads
// open their own tables over that store.
class BookReadTest : public BookTest {
 protected:
  // Writes one level per price for the Zebo/Molt pair. The prices may come in any order, since a
  // listing follows the keys and not the order of writing. Side numbers other than OpBuy and
  // OpSell are accepted, which the test of foreign sides needs.
  void Levels(int32_t op, const std::vector<int64_t>& prices) {
    auto depth = NewMarketDepthTable(&local_);
    for (int64_t p : prices) {
      auto d = std::make_shared<pb::MarketDepth>();
      *d->mutable_leftasset() = Zebo();
      *d->mutable_rightasset() = Molt();
      d->set_op(op);
      d->set_price(p);
      d->set_amount(kUnit);
      // An ASSERT in a helper returns from the helper only: after a failure here the calling test
      // still runs on, with fewer levels than it asked for.
      ASSERT_FALSE(depth->Replace(d));
    }
    // The rows are handed out as key/value pairs by Save and reach the store only through this
    // loop. Without it the reads, which build their own table over local_, would find nothing.
    for (const auto& kv : depth->Save().value) {
      ASSERT_FALSE(local_.Set(kv.key(), kv.value()));
    }
  }
  // n resting sells at price with ids first, first + 1, ...
  std::vector<pb::Order> Sells(int n, int64_t price, int64_t first,
                               pb::asset left = Zebo()) {
    // Each order has its full amount kUnit still open. Choosing another left asset with the same
    // symbol gives orders under the same index prefix that belong to a different pair.
    std::vector<pb::Order> out;
    for (int i = 0; i < n; i++) {
      out.push_back(
          OrderOf(first + i, Limit(price, kUnit, OpSell, left), kUnit));
    }
    // The table object ends with this statement, so the later reads see only what Put has left in
    // local_.
    Put(NewMarketOrderTable(&local_).get(), out);
    return out;
  }
  // Keeps the order of the page, so one comparison checks both which levels came back and how they
  // are sorted.
  static std::vector<int64_t> Prices(const pb::MarketDepthList& l) {
    std::vector<int64_t> out;
    for (const auto& d : l.list()) out.push_back(d.price());
    return out;
  }
  static std::vector<int64_t> Ids(const pb::OrderList& l) {
    std::vector<int64_t> out;
    for (const auto& o : l.list()) out.push_back(o.orderid());
    return out;
  }
};

// The levels are written unsorted on both sides, so the expected order can come only from the keys
// and the listing direction: descending for buys, ascending for sells.
TEST_F(BookReadTest, LevelsBestPriceFirst) {
  Levels(OpBuy, {3 * kUnit, kUnit, 2 * kUnit});
  Levels(OpSell, {5 * kUnit, 4 * kUnit, 6 * kUnit});
  auto [buys, err] = QueryMarketDepth(&local_, Zebo(), Molt(), OpBuy, "", 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(Prices(buys), (std::vector<int64_t>{3 * kUnit, 2 * kUnit, kUnit}));
  // Count 0 means a page of 10. Three levels do not fill it, so no key is set and the caller knows
  // there is no next page.
  EXPECT_EQ(buys.primarykey(), "");
  auto [sells, err2] = QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, "", 0);
  ASSERT_FALSE(err2);
  EXPECT_EQ(Prices(sells),
            (std::vector<int64_t>{4 * kUnit, 5 * kUnit, 6 * kUnit}));

  // Pages of two, continued after the last level's key.
  auto [p1, e1] = QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, "", 2);
  ASSERT_FALSE(e1);
  EXPECT_EQ(Prices(p1), (std::vector<int64_t>{4 * kUnit, 5 * kUnit}));
  // The key holds the price padded to 16 digits: 5 * kUnit is 500000000, nine digits, so seven
  // zeros go in front. The padding makes text order agree with number order up to 16 digits.
  EXPECT_EQ(p1.primarykey(), "zebo:MOLT:2:0000000500000000");
  auto [p2, e2] =
      QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, p1.primarykey(), 2);
  ASSERT_FALSE(e2);
  EXPECT_EQ(Prices(p2), (std::vector<int64_t>{6 * kUnit}));
  // One row was listed where two were asked for; the short listing ends the read without a key.
  EXPECT_EQ(p2.primarykey(), "");

  // Another pair has no levels.
  EXPECT_EQ(QueryMarketDepth(&local_, Molt(), Zebo(), OpSell, "", 0).err,
            config::ErrNotFound);
}

// A page that is exactly full carries a key even when nothing follows. The caller learns that it
// was the last one from the ErrNotFound of the next read.
TEST_F(BookReadTest, TenLevelsFillAPage) {
  std::vector<int64_t> prices;
  for (int i = 1; i <= 10; i++) prices.push_back(i * kUnit);
  Levels(OpSell, prices);
  auto [page, err] = QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, "", 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(page.list_size(), 10);
  EXPECT_EQ(page.primarykey(), "zebo:MOLT:2:0000001000000000");
  EXPECT_EQ(
      QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, page.primarykey(), 0)
          .err,
      config::ErrNotFound);
  // A position outside the side's keys finds nothing.
  EXPECT_EQ(QueryMarketDepth(&local_, Zebo(), Molt(), OpSell,
                             "zebo:MOLT:1:0000000100000000", 0)
                .err,
            config::ErrNotFound);
}

TEST_F(BookReadTest, PositionUnderTheSidePrefixStartsTheListing) {
  // The buy levels all sort above the bare prefix "zebo:MOLT:1", so a descending read started
  // there must not return them.
  Levels(OpBuy, {kUnit, 2 * kUnit});
  Levels(OpSell, {5 * kUnit, 4 * kUnit, 6 * kUnit});
  // The bare prefix is no level key but lies under the side's prefix; every
  // sell level sorts after it.
  auto [sells, err] =
      QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, "zebo:MOLT:2", 0);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Prices(sells),
            (std::vector<int64_t>{4 * kUnit, 5 * kUnit, 6 * kUnit}));
  // Listed downwards from it, the buy side has nothing below.
  EXPECT_EQ(
      QueryMarketDepth(&local_, Zebo(), Molt(), OpBuy, "zebo:MOLT:1", 0).err,
      config::ErrNotFound);
  // A position between two levels continues after it.
  auto [after, aerr] = QueryMarketDepth(&local_, Zebo(), Molt(), OpSell,
                                        "zebo:MOLT:2:00000004x", 0);
  ASSERT_FALSE(aerr) << aerr.message();
  // The position and the level 4 * kUnit share the digits 00000004; then "x" sorts after "0", so
  // that level is already passed, while 00000005... still lies ahead.
  EXPECT_EQ(Prices(after), (std::vector<int64_t>{5 * kUnit, 6 * kUnit}));
}

// Keys of a side 10, 12 or 20 begin with "zebo:MOLT:1" or "zebo:MOLT:2" and
// sort before that side's own levels ("0" < ":"): a listing of side 1 or 2
// skips them and fills its page past them.
TEST_F(BookReadTest, KeysOfOtherSidesUnderTheSidePrefixAreSkipped) {
  Levels(20, {kUnit, 2 * kUnit, 3 * kUnit});
  Levels(OpSell, {5 * kUnit, 4 * kUnit, 6 * kUnit});
  Levels(10, {7 * kUnit, 8 * kUnit});
  Levels(12, {9 * kUnit});
  Levels(OpBuy, {kUnit, 3 * kUnit, 2 * kUnit});

  // With pages of two this takes three listings: two rows of side 20, both skipped; the third row
  // of side 20 and the level 4 * kUnit; then 5 * kUnit, which fills the page and gives its key.
  auto [s1, e1] = QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, "", 2);
  ASSERT_FALSE(e1) << e1.message();
  EXPECT_EQ(Prices(s1), (std::vector<int64_t>{4 * kUnit, 5 * kUnit}));
  EXPECT_EQ(s1.primarykey(), "zebo:MOLT:2:0000000500000000");
  auto [s2, e2] =
      QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, s1.primarykey(), 2);
  ASSERT_FALSE(e2) << e2.message();
  EXPECT_EQ(Prices(s2), (std::vector<int64_t>{6 * kUnit}));
  EXPECT_EQ(s2.primarykey(), "");
  for (const auto& d : s1.list()) EXPECT_EQ(d.op(), OpSell);

  // Descending, the side's own levels come first, then side 12, then side 10. The six rows are
  // fewer than 10, so the read ends after one listing and sets no key.
  auto [b1, e3] = QueryMarketDepth(&local_, Zebo(), Molt(), OpBuy, "", 0);
  ASSERT_FALSE(e3) << e3.message();
  EXPECT_EQ(Prices(b1), (std::vector<int64_t>{3 * kUnit, 2 * kUnit, kUnit}));
  EXPECT_EQ(b1.primarykey(), "");
  // The third buy level fills this page, so it has a key. The read after it lists the one row of
  // side 12 and the two of side 10, skips them all, and lists again because three rows are a full
  // listing; that one finds nothing.
  auto [b2, e4] = QueryMarketDepth(&local_, Zebo(), Molt(), OpBuy, "", 3);
  ASSERT_FALSE(e4) << e4.message();
  EXPECT_EQ(b2.primarykey(), "zebo:MOLT:1:0000000100000000");
  // After the lowest buy level only keys of sides 10 and 12 remain.
  EXPECT_EQ(
      QueryMarketDepth(&local_, Zebo(), Molt(), OpBuy, b2.primarykey(), 3).err,
      config::ErrNotFound);
}

// The highest price has 17 digits: it keeps its place right after 10^15,
// and the orders of 10^15 do not take in its orders.
TEST_F(BookReadTest, SeventeenDigitPrice) {
  const int64_t p15 = 1000000000000000, p16 = MaxPrice;
  Levels(OpSell, {p15, p16, p15 + 1});
  auto [page, err] = QueryMarketDepth(&local_, Zebo(), Molt(), OpSell, "", 0);
  ASSERT_FALSE(err);
  // Keys compare as text: 10^15 is the first 16 digits of 10^16, so it sorts first, and 10^15 + 1
  // comes last because its 16th digit is 1 where 10^16 has 0.
  EXPECT_EQ(Prices(page), (std::vector<int64_t>{p15, p16, p15 + 1}));

  // The index prefix for p15 also covers the p16 rows, so reading p15 lists five rows and the
  // price check drops three.
  Sells(2, p15, 100);
  Sells(3, p16, 50);
  auto [at15, e15] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), p15, OpSell, 1, "");
  ASSERT_FALSE(e15);
  EXPECT_EQ(Ids(at15), (std::vector<int64_t>{100, 101}));
  auto [at16, e16] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), p16, OpSell, 1, "");
  ASSERT_FALSE(e16);
  EXPECT_EQ(Ids(at16), (std::vector<int64_t>{50, 51, 52}));
}

TEST_F(BookReadTest, OrdersOfALevelInPagesOfTen) {
  Sells(12, kUnit, 1000);
  LogLines logs;
  auto [p1, e1] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), kUnit, OpSell, 1, "");
  ASSERT_FALSE(e1);
  // This has to stop the test on a wrong size, as the next line reads element 0.
  ASSERT_EQ(p1.list_size(), 10);
  EXPECT_EQ(p1.list(0).orderid(), 1000);
  EXPECT_EQ(p1.primarykey(), IDKey(1009));
  auto [p2, e2] = findOrderIDListByPrice(&local_, Zebo(), Molt(), kUnit, OpSell,
                                         1, p1.primarykey());
  ASSERT_FALSE(e2);
  EXPECT_EQ(Ids(p2), (std::vector<int64_t>{1010, 1011}));
  EXPECT_EQ(p2.primarykey(), "");
  // Newest first the other way.
  auto [desc, e3] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), kUnit, OpSell, 0, "");
  ASSERT_FALSE(e3);
  EXPECT_EQ(desc.list(0).orderid(), 1011);

  // Exactly ten: a full page, then nothing.
  Sells(10, 2 * kUnit, 2000);
  auto [full, e4] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), 2 * kUnit, OpSell, 1, "");
  ASSERT_FALSE(e4);
  // Ten rows listed, ids 2000 to 2009, so the key is the last id although no eleventh order
  // exists.
  EXPECT_EQ(full.primarykey(), IDKey(2009));
  EXPECT_EQ(findOrderIDListByPrice(&local_, Zebo(), Molt(), 2 * kUnit, OpSell,
                                   1, full.primarykey())
                .err,
            config::ErrNotFound);
  // Only the read past id 2009 ends in an error; full and short pages log nothing.
  EXPECT_EQ(logs.Count({"lvl=eror", "msg=findOrderIDListByPrice.", "price="}),
            1);
}

// A coins/"zebo" taker must not be handed token/"zebo" orders, although
// both rest under the same keys.
TEST_F(BookReadTest, OrdersOfAnotherPairSharingSymbolsAreSkipped) {
  const pb::asset tokenZebo = Asset("token", "zebo");
  // Both sets land under the same symbols, side and price. Each read below lists all five rows and
  // keeps those whose executors match too.
  Sells(3, kUnit, 10, tokenZebo);
  Sells(2, kUnit, 20);
  auto [coins, err] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), kUnit, OpSell, 1, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(Ids(coins), (std::vector<int64_t>{20, 21}));
  auto [token, err2] =
      findOrderIDListByPrice(&local_, tokenZebo, Molt(), kUnit, OpSell, 1, "");
  ASSERT_FALSE(err2);
  EXPECT_EQ(Ids(token), (std::vector<int64_t>{10, 11, 12}));
  // Only the other pair's orders: none to hand out.
  EXPECT_EQ(findOrderIDListByPrice(&local_, Asset("token", "zebo"),
                                   Asset("coins", "MOLT"), kUnit, OpSell, 1, "")
                .err,
            config::ErrNotFound);

  // A full page of the other pair still leads on to the next page.
  Sells(10, 3 * kUnit, 30, tokenZebo);
  Sells(1, 3 * kUnit, 40);
  auto [skipped, e3] =
      findOrderIDListByPrice(&local_, Zebo(), Molt(), 3 * kUnit, OpSell, 1, "");
  ASSERT_FALSE(e3);
  EXPECT_EQ(skipped.list_size(), 0);
  // Rows 30 to 39 were listed and none handed out. The key is set from the rows listed, not from
  // the orders kept, so a caller must go by the key and not by an empty list to decide whether to
  // read on.
  EXPECT_EQ(skipped.primarykey(), IDKey(39));
  auto [next, e4] = findOrderIDListByPrice(&local_, Zebo(), Molt(), 3 * kUnit,
                                           OpSell, 1, skipped.primarykey());
  ASSERT_FALSE(e4);
  EXPECT_EQ(Ids(next), (std::vector<int64_t>{40}));
}

// A single level is read by its complete key, which includes the side, so the same price on the
// sell side is a miss.
TEST_F(BookReadTest, OneLevel) {
  Levels(OpBuy, {2 * kUnit});
  auto [d, err] = queryMarketDepth(&local_, Zebo(), Molt(), OpBuy, 2 * kUnit);
  ASSERT_FALSE(err);
  EXPECT_EQ(d.price(), 2 * kUnit);
  EXPECT_EQ(d.amount(), kUnit);
  EXPECT_EQ(queryMarketDepth(&local_, Zebo(), Molt(), OpSell, 2 * kUnit).err,
            config::ErrNotFound);
}

TEST_F(BookReadTest, OrderByIDFallsBackToTheState) {
  const pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  // Open: the book's copy wins over a later state record.
  Sells(1, kUnit, 7);
  // The two copies differ in status and balance, so the result shows which store answered.
  pb::Order later = OrderOf(7, sell, 0, Completed);
  ASSERT_FALSE(state_.Set(OrderStateKey(7), codec::Encode(later).value));
  auto [open, err] = findOrderByOrderID(&state_, &local_, 7);
  ASSERT_FALSE(err);
  EXPECT_EQ(open.status(), Ordered);
  EXPECT_EQ(open.balance(), kUnit);

  // Completed: only in the state.
  pb::Order done = OrderOf(8, sell, 0, Completed);
  // The key is spelled out instead of built with OrderStateKey, so a change of its prefix or its
  // 22-digit width fails here.
  ASSERT_FALSE(state_.Set("mavl-exchange-orderID:0000000000000000000008",
                          codec::Encode(done).value));
  auto [found, err2] = findOrderByOrderID(&state_, &local_, 8);
  ASSERT_FALSE(err2);
  EXPECT_EQ(found.status(), Completed);

  LogLines logs;
  EXPECT_EQ(findOrderByOrderID(&state_, &local_, 9).err, config::ErrNotFound);
  EXPECT_EQ(logs.Count({"msg=findOrderByOrderID.Get", "orderID=9"}), 1);
  // The read of the state succeeds for this id, so the error and its log line must come from the
  // decoding step.
  ASSERT_FALSE(state_.Set(OrderStateKey(10), "\x0a"));
  EXPECT_TRUE(findOrderByOrderID(&state_, &local_, 10).err);
  EXPECT_EQ(logs.Count({"msg=findOrderByOrderID.Decode", "orderID=10"}), 1);
}

}  // namespace
}  // namespace quarnel::exchange
