// The four queries through the driver's Query on the in-process node.
#include "plugin/dapp/exchange/executor/query.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugin/dapp/exchange/executor/node_fixture_test.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

using namespace nodetest;  // NOLINT

class QueryTest : public NodeTest {
 protected:
  // A query error is handed back for the test to judge. A reply of another type is recorded as a
  // failure and becomes an empty R, so a null pointer is never followed.
  template <class R>
  Result<R> Ask(std::string_view name, const google::protobuf::Message& p) {
    auto [reply, err] = node_.Query(name, p);
    if (err) return {R(), err};
    const R* r = dynamic_cast<const R*>(reply.get());
    EXPECT_NE(r, nullptr);
    return {r == nullptr ? R() : *r, nullptr};
  }
  // Direction 1 lists from the oldest row to the newest, which the row numbers in the tests rely
  // on.
  Result<pb::OrderList> History(std::string_view pos, int32_t count = 10) {
    pb::QueryHistoryOrderList q;
    *q.mutable_leftasset() = Zebo();
    *q.mutable_rightasset() = Molt();
    q.set_primarykey(std::string(pos));
    q.set_count(count);
    q.set_direction(1);
    return Ask<pb::OrderList>("QueryHistoryOrderList", q);
  }
  // The count stays unset, which the query reads as 10.
  Result<pb::OrderList> Orders(const node::Signer& s, int32_t status) {
    pb::QueryOrderList q;
    q.set_address(s.addr());
    q.set_status(status);
    q.set_direction(1);
    return Ask<pb::OrderList>("QueryOrderList", q);
  }
};

// Several records are wrong in more than one way at once, so the error returned also fixes the
// order of the checks. Each step then mends the fault just reported.
TEST_F(QueryTest, ParameterChecks) {
  pb::QueryMarketDepth depth;
  depth.set_count(21);
  depth.set_op(OpBuy);
  EXPECT_EQ(node_.Query("QueryMarketDepth", depth).err, ErrCount);
  depth.set_count(-1);
  EXPECT_EQ(node_.Query("QueryMarketDepth", depth).err, ErrCount);
  // 20 is still allowed: the count passes and the missing pair is reported next.
  depth.set_count(20);
  EXPECT_EQ(node_.Query("QueryMarketDepth", depth).err, ErrAsset);
  *depth.mutable_leftasset() = Zebo();
  *depth.mutable_rightasset() = Molt();
  depth.set_op(3);
  EXPECT_EQ(node_.Query("QueryMarketDepth", depth).err, ErrAssetOp);

  pb::QueryHistoryOrderList hist;
  hist.set_count(21);
  // Count 21 is wrong too, but the history query looks at the pair first.
  EXPECT_EQ(node_.Query("QueryHistoryOrderList", hist).err, ErrAsset);
  *hist.mutable_leftasset() = Zebo();
  *hist.mutable_rightasset() = Molt();
  EXPECT_EQ(node_.Query("QueryHistoryOrderList", hist).err, ErrCount);
  hist.set_count(0);
  hist.set_direction(2);
  EXPECT_EQ(node_.Query("QueryHistoryOrderList", hist).err, ErrDirection);

  pb::QueryOrderList list;
  list.set_status(3);
  list.set_count(30);
  // Status 3 and count 30 are both out of range; the status is reported.
  EXPECT_EQ(node_.Query("QueryOrderList", list).err, ErrStatus);
  list.set_status(1);
  list.set_count(0);
  list.set_direction(2);
  EXPECT_EQ(node_.Query("QueryOrderList", list).err, ErrDirection);
  list.set_direction(0);
  EXPECT_EQ(node_.Query("QueryOrderList", list).err, ErrAddr);

  pb::QueryOrder order;
  EXPECT_EQ(node_.Query("QueryOrder", order).err, ErrOrderID);
  order.set_orderid(-5);
  EXPECT_EQ(node_.Query("QueryOrder", order).err, config::ErrNotFound);
}

TEST_F(QueryTest, OrderAndDepth) {
  const int64_t id = Place(a_, 2 * kUnit, 3 * kUnit, OpSell);
  Place(a_, 3 * kUnit, kUnit, OpSell);
  pb::QueryOrder q;
  q.set_orderid(id);
  auto [o, err] = Ask<pb::Order>("QueryOrder", q);
  ASSERT_FALSE(err);
  // Comparing the serialized bytes covers the whole record, so this query must return it without
  // recomputing executed.
  EXPECT_EQ(o.SerializeAsString(), StateOrder(id).SerializeAsString());

  pb::QueryMarketDepth d;
  *d.mutable_leftasset() = Zebo();
  *d.mutable_rightasset() = Molt();
  d.set_op(OpSell);
  auto [levels, derr] = Ask<pb::MarketDepthList>("QueryMarketDepth", d);
  ASSERT_FALSE(derr);
  ASSERT_EQ(levels.list_size(), 2);
  // Sell levels are listed from the lowest price up.
  EXPECT_EQ(levels.list(0).price(), 2 * kUnit);
  EXPECT_EQ(levels.list(0).amount(), 3 * kUnit);
  d.set_op(OpBuy);
  // A side without levels is an error for this query, not an empty list.
  EXPECT_EQ(node_.Query("QueryMarketDepth", d).err, config::ErrNotFound);
}

TEST_F(QueryTest, OrderListShowsTheFilledAmount) {
  EXPECT_EQ(Orders(b_, Ordered).err, config::ErrNotFound);
  const int64_t sell = Place(b_, kUnit, 3 * kUnit, OpSell);
  Place(a_, kUnit, 2 * kUnit, OpBuy);
  auto [open, err] = Orders(b_, Ordered);
  ASSERT_FALSE(err);
  ASSERT_EQ(open.list_size(), 1);
  EXPECT_EQ(open.list(0).orderid(), sell);
  // Two of the three units are sold, so 3 - 1 = 2 is shown for an order that is still open.
  EXPECT_EQ(open.list(0).executed(), 2 * kUnit);
  // One row on a page of 10 is a short page, so no next position is given.
  EXPECT_TRUE(open.primarykey().empty());
  auto [done, derr] = Orders(a_, Completed);
  ASSERT_FALSE(derr);
  ASSERT_EQ(done.list_size(), 1);
  EXPECT_EQ(done.list(0).executed(), 2 * kUnit);
}

// Twelve history rows, the 3rd and the 5th revoked: a page of 10 takes 8
// of the first listing and both rows of the second.
TEST_F(QueryTest, HistoryRefillsItsPage) {
  auto pair = [&] {  // two completed rows: the buy, then the sell
    Place(b_, kUnit, kUnit, OpSell);
    Place(a_, kUnit, kUnit, OpBuy);
  };
  pair();                                                         // rows 1, 2
  ASSERT_FALSE(Revoke(b_, Place(b_, kUnit, kUnit, OpSell)).err);  // row 3
  Place(c_, kUnit, kUnit, OpSell);
  // The sell of one unit is completed and becomes row 4; the buy, half filled, stays open and has
  // no row until it is revoked.
  const int64_t rest = Place(a_, kUnit, 2 * kUnit, OpBuy);  // row 4
  ASSERT_FALSE(Revoke(a_, rest).err);                       // row 5
  pair();                                                   // rows 6, 7
  pair();                                                   // rows 8, 9
  pair();                                                   // rows 10, 11
  Place(c_, kUnit, kUnit, OpSell);
  // Row 12 is again the completed sell. The rest of this buy stays open and adds no row.
  const int64_t last = Place(a_, kUnit, 2 * kUnit, OpBuy);  // row 12

  auto [page, err] = History("");
  ASSERT_FALSE(err);
  ASSERT_EQ(page.list_size(), 10);
  for (const auto& o : page.list()) EXPECT_NE(o.status(), Revoked);
  // The row belongs to the sell, but its position derives from the id of the buy that completed
  // it: history is ordered by when orders finish, not by when they were placed.
  EXPECT_EQ(page.primarykey(), IDKey(last + 1));
  // The page ended exactly at the last row and still gave a position; following it yields an empty
  // page without an error.
  auto [next, nerr] = History(page.primarykey());
  EXPECT_FALSE(nerr);
  EXPECT_EQ(next.list_size(), 0);
  EXPECT_TRUE(next.primarykey().empty());
  // The revoked ones are listed by address and status.
  auto [revoked, rerr] = Orders(b_, Revoked);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(revoked.list_size(), 1);
  // A short page is the last.
  auto [small, serr] = History("", 20);
  ASSERT_FALSE(serr);
  // All 12 rows fit into one listing of 20; without the two revoked ones 10 remain.
  EXPECT_EQ(small.list_size(), 10);
  EXPECT_TRUE(small.primarykey().empty());
}

// The one row is listed and then skipped, which gives an empty page and no error.
TEST_F(QueryTest, HistoryOfOnlyRevokedOrdersIsEmpty) {
  ASSERT_FALSE(Revoke(b_, Place(b_, kUnit, kUnit, OpSell)).err);
  auto [page, err] = History("");
  EXPECT_FALSE(err);
  EXPECT_EQ(page.list_size(), 0);
}

// "zebo:MOLT" begins the index text of "zebo:MOLTX": that pair's rows are
// not this pair's history.
TEST_F(QueryTest, HistoryKeepsToItsPair) {
  for (const node::Signer* s : {&a_, &b_}) {
    ASSERT_FALSE(node_.Fund("token", "MOLTX", s->addr(), kFunds));
  }
  pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  *sell.mutable_rightasset() = Asset("token", "MOLTX");
  pb::LimitOrder buy = sell;
  buy.set_op(OpBuy);
  // Place always uses the zebo and MOLT pair, so these orders go straight to the node.
  ASSERT_FALSE(node_.Run(b_.Limit(sell)).err);
  ASSERT_FALSE(node_.Run(a_.Limit(buy)).err);
  auto [page, err] = History("");
  EXPECT_FALSE(err);
  EXPECT_EQ(page.list_size(), 0);
}

}  // namespace
}  // namespace quarnel::exchange
