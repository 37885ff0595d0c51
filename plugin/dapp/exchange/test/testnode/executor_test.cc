/*
 * Runs signed limit orders through the executor's public interface and checks the receipts and the
 * order book totals that come back. Each test starts with a new executor on which one address
 * holds only the asset that sell orders lock and the other only the asset that buy orders lock.
 * The orders share one price and amount and differ in their side and signer, so a funded sell and
 * a funded buy match completely.
 */
#include "plugin/dapp/exchange/test/testnode/executor.h"

#include <gtest/gtest.h>

#include "plugin/dapp/exchange/test/node/node.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "types/config/errors.h"

namespace quarnel::testnode {
namespace {

// The load client's order: one zebo for one MOLT.
pb::LimitOrder Order(int32_t op) {
  pb::LimitOrder o;
  o.mutable_leftasset()->set_execer("coins");
  o.mutable_leftasset()->set_symbol("zebo");
  o.mutable_rightasset()->set_execer("token");
  o.mutable_rightasset()->set_symbol("MOLT");
  o.set_price(100000000);
  o.set_amount(100000000);
  o.set_op(op);
  return o;
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ex_ = NewExchangeExecutor();
    // Error converts to true when it holds an error, so ASSERT_FALSE means the funding worked.
    ASSERT_FALSE(ex_->Fund(seller_.addr(), Funds::kForSell));
    ASSERT_FALSE(ex_->Fund(buyer_.addr(), Funds::kForBuy));
  }
  std::shared_ptr<Executor> ex_;
  node::Signer seller_, buyer_;
};

TEST_F(ExecutorTest, SellMeetsBuyAtTheSamePrice) {
  auto r = ex_->ExecBlock({seller_.Limit(Order(exchange::OpSell))});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ty(), 2);
  // A lone sell finds no counterpart and rests in the book: no trade, one open order.
  EXPECT_EQ(ex_->Stats().trades, 0);
  EXPECT_EQ(ex_->Stats().open_orders, 1);

  r = ex_->ExecBlock({buyer_.Limit(Order(exchange::OpBuy))});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ty(), 2);
  // The buy's log lists the resting sell as its one matched order, so trades goes from 0 to 1 and
  // the sell leaves the open set.
  EXPECT_EQ(ex_->Stats().trades, 1);
  EXPECT_EQ(ex_->Stats().open_orders, 0);
}

// Each address holds only what its own side locks, so an order signed with
// the other key fails.
TEST_F(ExecutorTest, OrderWithoutFundsFailsWithAnErrorLog) {
  auto r = ex_->ExecBlock({buyer_.Limit(Order(exchange::OpSell)),
                           seller_.Limit(Order(exchange::OpBuy))});
  ASSERT_EQ(r.size(), 2u);
  for (const auto& d : r) {
    EXPECT_EQ(d.ty(), 1);
    ASSERT_EQ(d.logs_size(), 1);
    EXPECT_EQ(d.logs(0).ty(), 1);
    EXPECT_FALSE(d.logs(0).log().empty());
  }
  // Failed orders return before the executor counts their logs, so both totals stay at zero.
  EXPECT_EQ(ex_->Stats().trades, 0);
  EXPECT_EQ(ex_->Stats().open_orders, 0);
}

TEST_F(ExecutorTest, QueriesGoToTheExchangeOnly) {
  auto [a, err] = ex_->Query("coins", "QueryMarketDepth", "");
  EXPECT_EQ(err, config::ErrExecNotFound);
  // The driver name passes here, so the error comes from looking up the function.
  auto [b, err2] = ex_->Query("exchange", "NoSuchQuery", "");
  EXPECT_TRUE(err2);
}

}  // namespace
}  // namespace quarnel::testnode
