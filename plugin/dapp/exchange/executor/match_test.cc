// The matching walk and settlement on the in-process node.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/dapp/exchange/executor/action.h"
#include "plugin/dapp/exchange/executor/node_fixture_test.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

using namespace nodetest;  // NOLINT

using MatchTest = NodeTest;

// Keeps the receipt's own sequence, so comparing with a list of ids checks both which resting
// orders were matched and in what order.
std::vector<int64_t> Ids(const pb::ReceiptExchange& re) {
  std::vector<int64_t> out;
  for (const auto& m : re.matchorders()) out.push_back(m.orderid());
  return out;
}

// The resting sell sets the price: the buyer bids 3 units, pays 2 for one unit, and nothing of its
// bid stays frozen.
TEST_F(MatchTest, BuyPaysTheSellersPrice) {
  const int64_t sell = Place(b_, 2 * kUnit, kUnit, OpSell);
  const int64_t buy = Place(a_, 3 * kUnit, kUnit, OpBuy);
  EXPECT_EQ(Left(a_).balance(), kFunds + kUnit);
  EXPECT_EQ(Right(a_).balance(), kFunds - 2 * kUnit);
  EXPECT_EQ(Right(a_).frozen(), 0);
  EXPECT_EQ(Left(b_).frozen(), 0);
  EXPECT_EQ(Right(b_).balance(), kFunds + 2 * kUnit);
  EXPECT_EQ(StateOrder(buy).status(), Completed);
  EXPECT_EQ(StateOrder(buy).avg_price(), 2 * kUnit);
  EXPECT_EQ(StateOrder(sell).status(), Completed);
  pb::ReceiptExchange re = LogOf(last_);
  EXPECT_EQ(Ids(re), (std::vector<int64_t>{sell}));
  // Two ledger transfers (two logs each), then 201.
  EXPECT_EQ(LogTypes(last_), (std::vector<int32_t>{6, 6, 6, 6, 201}));
}

// The seller's price rules here as well, though the seller is now the taker. The buyer froze 3
// units when it placed the order, pays 2 and gets 1 back, so its balance ends 2 below kFunds.
TEST_F(MatchTest, SellRefundsTheBuyersReservation) {
  const int64_t buy = Place(b_, 3 * kUnit, kUnit, OpBuy);
  EXPECT_EQ(Right(b_).frozen(), 3 * kUnit);
  const int64_t sell = Place(a_, 2 * kUnit, kUnit, OpSell);
  EXPECT_EQ(Right(a_).balance(), kFunds + 2 * kUnit);
  EXPECT_EQ(Right(b_).frozen(), 0);
  EXPECT_EQ(Right(b_).balance(), kFunds - 2 * kUnit);
  EXPECT_EQ(Left(b_).balance(), kFunds + kUnit);
  EXPECT_EQ(Left(a_).balance(), kFunds - kUnit);
  EXPECT_EQ(StateOrder(buy).avg_price(), 2 * kUnit);
  EXPECT_EQ(StateOrder(sell).avg_price(), 2 * kUnit);
  // One log more than for a buy taker, between the two transfers: this trade also returns 1 unit
  // to the buyer.
  EXPECT_EQ(LogTypes(last_), (std::vector<int32_t>{6, 6, 10, 6, 6, 201}));
}

// The sells are placed dearest first, so the order of their ids is the reverse of their price
// order and a walk by age would fail.
TEST_F(MatchTest, LevelsInPriceOrder) {
  const int64_t m3 = Place(b_, 120000000, 5 * kUnit, OpSell);
  const int64_t m2 = Place(c_, 110000000, kUnit, OpSell);
  const int64_t m1 = Place(d_, kUnit, kUnit, OpSell);
  Place(a_, 120000000, 3 * kUnit, OpBuy);
  pb::ReceiptExchange re = LogOf(last_);
  EXPECT_EQ(Ids(re), (std::vector<int64_t>{m1, m2, m3}));
  const pb::Order& third = re.matchorders(2);
  // The buy for 3 units takes 1 each at 1, 1.1 and 1.2, so the last maker keeps 4 of its 5 and
  // stays open.
  EXPECT_EQ(third.balance(), 4 * kUnit);
  EXPECT_EQ(third.executed(), kUnit);
  EXPECT_EQ(third.status(), Ordered);
  // 1.2 is both the taker's limit and the price of its last trade; the mean of its three trades
  // would be 1.1.
  EXPECT_EQ(re.order().avg_price(), 120000000);
  EXPECT_EQ(re.order().status(), Completed);
  // Paid 1 + 1.1 + 1.2 units.
  EXPECT_EQ(Right(a_).balance(), kFunds - 330000000);
}

// A resting order's average runs across separate takers: one unit at 1.5, then one at 2, gives
// (1.5 + 2) / 2 = 1.75. The later bid at 2.5 is served first, since a seller meets the highest buy
// level first.
TEST_F(MatchTest, AveragePriceOfARestingBuy) {
  const int64_t buy = Place(b_, 2 * kUnit, 3 * kUnit, OpBuy);
  Place(c_, 150000000, kUnit, OpSell);
  EXPECT_EQ(StateOrder(buy).avg_price(), 150000000);
  const int64_t better = Place(d_, 250000000, kUnit, OpBuy);
  Place(a_, 2 * kUnit, 2 * kUnit, OpSell);
  pb::ReceiptExchange re = LogOf(last_);
  EXPECT_EQ(Ids(re), (std::vector<int64_t>{better, buy}));
  EXPECT_EQ(re.matchorders(1).avg_price(), 175000000);
  EXPECT_EQ(re.matchorders(1).balance(), kUnit);
  // Two of the three units are filled by now, yet executed is 1: a maker's record carries the
  // amount of its latest trade, not the total.
  EXPECT_EQ(re.matchorders(1).executed(), kUnit);
}

// Fifteen orders at one price need more than one page of that level, and five more form a second
// level. The expected ids are in placing order, so a page boundary that drops or repeats an order
// fails the test.
TEST_F(MatchTest, SecondPageAndSecondLevel) {
  std::vector<int64_t> want;
  for (int i = 0; i < 15; i++) want.push_back(Place(b_, kUnit, kUnit, OpSell));
  for (int i = 0; i < 5; i++) {
    want.push_back(Place(c_, 110000000, kUnit, OpSell));
  }
  Place(a_, 110000000, 20 * kUnit, OpBuy);
  EXPECT_EQ(Ids(LogOf(last_)), want);
  EXPECT_EQ(LogOf(last_).order().status(), Completed);
}

// The buy could fill completely, but the walk ends after 100 trades. The last unit rests as an
// open buy with its cost frozen, while one sell at the same price also stays open.
TEST_F(MatchTest, AtMostAHundredTrades) {
  for (int i = 0; i < 101; i++) Place(b_, kUnit, kUnit, OpSell);
  const int64_t buy = Place(a_, kUnit, 101 * kUnit, OpBuy);
  pb::ReceiptExchange re = LogOf(last_);
  EXPECT_EQ(re.matchorders_size(), 100);
  EXPECT_EQ(re.order().status(), Ordered);
  EXPECT_EQ(re.order().balance(), kUnit);
  EXPECT_EQ(StateOrder(buy).balance(), kUnit);
  EXPECT_EQ(Right(a_).frozen(), kUnit);
}

// The taker's own sell is older at the same price, so it is met first; it must neither trade nor
// be closed.
TEST_F(MatchTest, OwnOrdersArePassedOver) {
  const int64_t own = Place(a_, kUnit, kUnit, OpSell);
  const int64_t other = Place(b_, kUnit, kUnit, OpSell);
  Place(a_, kUnit, kUnit, OpBuy);
  EXPECT_EQ(Ids(LogOf(last_)), (std::vector<int64_t>{other}));
  EXPECT_EQ(StateOrder(own).status(), Ordered);
}

// What remains of a buy is worth less than one right-asset unit: the freeze
// is refused and the whole order with it; the node keeps no change.
TEST_F(MatchTest, ZeroFreezeFailsTheOrder) {
  const int64_t sell = Place(b_, 1, 150000000, OpSell);
  const auto before = node_.state().Snapshot();
  // The buy takes the whole 1.5 units and has 0.5 left: 1 * 50000000 / 100000000 rounds down to 0,
  // which cannot be frozen. Run is called directly because Place expects success.
  node::Executed e = node_.Run(a_.Limit(Limit(1, 2 * kUnit, OpBuy)));
  EXPECT_EQ(e.err, config::ErrAmount);
  // Comparing whole snapshots shows that the trade made before the refused freeze is undone too,
  // not just the new order.
  EXPECT_EQ(node_.state().Snapshot(), before);
  EXPECT_EQ(StateOrder(sell).balance(), 150000000);
}

// A maker whose trade would settle no right-asset units is passed over
// instead of failing every taker that meets it.
TEST_F(MatchTest, DustMakerIsPassedOver) {
  const int64_t dust = Place(b_, 1, 150000000, OpSell);
  Place(c_, 1, kUnit, OpBuy);  // 0.5 of b's sell left: worth 0 units
  EXPECT_EQ(StateOrder(dust).balance(), 50000000);
  const int64_t next = Place(d_, 1, kUnit, OpSell);
  // The leftover sell is older and so met first, but 0.5 units at price 1 settle 0. The walk goes
  // on to the next order of the level, and the leftover stays open.
  Place(a_, 1, kUnit, OpBuy);
  EXPECT_EQ(Ids(LogOf(last_)), (std::vector<int64_t>{next}));
  EXPECT_EQ(StateOrder(dust).status(), Ordered);
}

// A refund to a higher-priced buyer that rounds to 0 is not made; the
// trade goes through.
TEST_F(MatchTest, ZeroRefundIsSkipped) {
  const int64_t buy = Place(b_, 3, 150000000, OpBuy);  // holds 4 units
  Place(c_, 3, kUnit, OpSell);                         // 0.5 left, holds 1
  EXPECT_EQ(Right(b_).frozen(), 1);
  // Half a unit trades at the seller's price: 2 * 0.5 = 1, exactly what the buyer still holds. The
  // refund would be (3 - 2) * 0.5, which rounds to 0, and the seller's other half unit is frozen
  // as a resting order.
  Place(a_, 2, kUnit, OpSell);
  pb::ReceiptExchange re = LogOf(last_);
  EXPECT_EQ(Ids(re), (std::vector<int64_t>{buy}));
  EXPECT_EQ(re.matchorders(0).status(), Completed);
  EXPECT_EQ(LogTypes(last_), (std::vector<int32_t>{6, 6, 6, 6, 9, 201}));
  EXPECT_EQ(Right(b_).frozen(), 0);
  EXPECT_EQ(Right(a_).balance(), kFunds + 1);
  EXPECT_EQ(Left(a_).frozen(), 50000000);
}

// Levels are listed in key order, where 10^16 sorts right after 10^15.
// The walk stops at the first level beyond the limit, with the trades of a
// walk over every level.
class MisplacedLevelTest : public NodeTest {
 protected:
  // Replaces the base class's funding instead of adding to it. One unit at the highest price costs
  // 10^16, far above kFunds (10^12).
  void SetUp() override {
    for (const node::Signer* s : {&a_, &b_, &c_, &d_}) {
      Fund(*s, 90000000000000000);
    }
  }
  // Prices are padded to 16 digits in keys and 10^16 has 17, so its text is that of 10^15 with one
  // more zero: it sorts after 10^15 and before 10^15 + 1.
  static constexpr int64_t kE15 = MaxPrice / 10;
};

TEST_F(MisplacedLevelTest, SellTakerStillMeetsTheTopBuyLevel) {
  const int64_t top = Place(b_, MaxPrice, kUnit, OpBuy);
  const int64_t high = Place(c_, 2 * kE15, kUnit, OpBuy);
  Place(d_, 12 * kE15 / 10, kUnit, OpBuy);  // below the limit
  Place(d_, kE15, kUnit, OpBuy);            // below, listed after 10^16
  // From the highest key down the levels are 2 * 10^15, 1.2 * 10^15, 10^16, 10^15. The second is
  // already below the limit of 1.5 * 10^15, yet 10^16 behind it must still trade, and it comes
  // after 2 * 10^15 because trades follow key order. The third unit finds no buyer and is frozen.
  Place(a_, 15 * kE15 / 10, 3 * kUnit, OpSell);
  pb::ReceiptExchange re = LogOf(last_);
  EXPECT_EQ(Ids(re), (std::vector<int64_t>{high, top}));
  EXPECT_EQ(re.order().balance(), kUnit);
  EXPECT_EQ(Left(a_).frozen(), kUnit);
}

TEST_F(MisplacedLevelTest, SellTakerAtOrBelowTenToTheFifteen) {
  const int64_t top = Place(b_, MaxPrice, kUnit, OpBuy);
  const int64_t at = Place(c_, kE15, kUnit, OpBuy);
  Place(d_, kE15 - 1, kUnit, OpBuy);
  // With the limit at 10^15 both neighbouring keys qualify, 10^16 first; 10^15 - 1 gets a leading
  // zero, sorts lower and ends the walk.
  Place(a_, kE15, 3 * kUnit, OpSell);
  EXPECT_EQ(Ids(LogOf(last_)), (std::vector<int64_t>{top, at}));
}

TEST_F(MisplacedLevelTest, BuyTakerPassesOverTheTopSellLevel) {
  const int64_t low = Place(b_, kE15, kUnit, OpSell);
  Place(c_, MaxPrice, kUnit, OpSell);
  const int64_t mid = Place(d_, 11 * kE15 / 10, kUnit, OpSell);
  Place(d_, 13 * kE15 / 10, kUnit, OpSell);
  // From the lowest key up the levels are 10^15, 10^16, 1.1 * 10^15, 1.3 * 10^15. Stopping at
  // 10^16 would lose the third level, which is within the limit.
  Place(a_, 12 * kE15 / 10, 3 * kUnit, OpBuy);
  EXPECT_EQ(Ids(LogOf(last_)), (std::vector<int64_t>{low, mid}));
  // At the highest price every level is within the limit, in key order.
  node::Signer e;
  // A buyer needs the right asset alone: two trades and the unit left over cost at most 3 * 10^16
  // of these 9 * 10^16.
  ASSERT_FALSE(node_.Fund("token", "MOLT", e.addr(), 90000000000000000));
  last_ = node_.Run(e.Limit(Limit(MaxPrice, 3 * kUnit, OpBuy)));
  ASSERT_FALSE(last_.err) << last_.err.message();
  pb::ReceiptExchange re = LogOf(last_);
  ASSERT_EQ(re.matchorders_size(), 2);
  // The dearer level trades first, as key order puts 10^16 before 1.3 * 10^15.
  EXPECT_EQ(re.matchorders(0).limitorder().price(), MaxPrice);
  EXPECT_EQ(re.matchorders(1).limitorder().price(), 13 * kE15 / 10);
}

}  // namespace
}  // namespace quarnel::exchange
