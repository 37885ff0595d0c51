/*
 * Drives the in-process exchange executor directly, with no gRPC server between: signed orders go
 * in through ExecBlock or CheckTx, and the tests read the receipts and the totals from Stats. The
 * fixture funds one seller and one buyer, each with its own side's asset only, so which key signs
 * decides whether an order can be paid for. A receipt of type 2 means the action succeeded, type 1
 * that it failed.
 */
#include "plugin/dapp/exchange/test/testnode/executor.h"

#include <gtest/gtest.h>

#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/test/node/node.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::testnode {
namespace {

constexpr int64_t kTime = 1800000000;

// The load client's order: one zebo for one MOLT.
pb::LimitOrder Order(int32_t op) {
  pb::LimitOrder o;
  o.mutable_leftasset()->set_execer("coins");
  o.mutable_leftasset()->set_symbol("zebo");
  o.mutable_rightasset()->set_execer("token");
  o.mutable_rightasset()->set_symbol("MOLT");
  // Price and amount both count in units of 10^-8, so 100000000 is one. At price one a sell locks
  // 100000000 of zebo and a buy the same amount of MOLT.
  o.set_price(100000000);
  o.set_amount(100000000);
  o.set_op(op);
  return o;
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ex_ = NewExchangeExecutor();
    // An Error tests true when it is set, so ASSERT_FALSE demands success; without the funds the
    // later orders would fail for the wrong reason.
    ASSERT_FALSE(ex_->Fund(seller_.addr(), Funds::kForSell));
    ASSERT_FALSE(ex_->Fund(buyer_.addr(), Funds::kForBuy));
  }
  std::shared_ptr<Executor> ex_;
  node::Signer seller_, buyer_;
};

TEST_F(ExecutorTest, SellMeetsBuyAtTheSamePrice) {
  auto r = ex_->ExecBlock({seller_.Limit(Order(exchange::OpSell))}, kTime);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ty(), 2);
  EXPECT_EQ(ex_->Stats().trades, 0);
  EXPECT_EQ(ex_->Stats().open_orders, 1);

  // Stats runs on across blocks: the sell left open by the first block is filled whole here, so
  // trades goes from 0 to 1 and open orders from 1 to 0.
  r = ex_->ExecBlock({buyer_.Limit(Order(exchange::OpBuy))}, kTime);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ty(), 2);
  EXPECT_EQ(ex_->Stats().trades, 1);
  EXPECT_EQ(ex_->Stats().open_orders, 0);
}

// Each address holds only what its own side locks, so an order signed with
// the other key fails.
TEST_F(ExecutorTest, OrderWithoutFundsFailsWithAnErrorLog) {
  auto r = ex_->ExecBlock({buyer_.Limit(Order(exchange::OpSell)),
                           seller_.Limit(Order(exchange::OpBuy))},
                          kTime);
  ASSERT_EQ(r.size(), 2u);
  // A failed order still gets its receipt, at its own place in the block, and the error text is
  // its only log.
  for (const auto& d : r) {
    EXPECT_EQ(d.ty(), 1);
    ASSERT_EQ(d.logs_size(), 1);
    EXPECT_EQ(d.logs(0).ty(), 1);
    EXPECT_FALSE(d.logs(0).log().empty());
  }
  EXPECT_EQ(ex_->Stats().trades, 0);
  EXPECT_EQ(ex_->Stats().open_orders, 0);
}

// The block's time reaches the contract: it stamps each order with it.
TEST_F(ExecutorTest, OrdersCarryTheBlocksTime) {
  auto r = ex_->ExecBlock({seller_.Limit(Order(exchange::OpSell))}, kTime + 7);
  ASSERT_EQ(r.size(), 1u);
  pb::ReceiptExchange rx;
  // Without this flag the test would pass on a receipt that has no limit order log.
  bool seen = false;
  for (const auto& log : r[0].logs()) {
    if (log.ty() != exchange::TyLimitOrderLog) continue;
    ASSERT_FALSE(codec::Decode(log.log(), &rx));
    EXPECT_EQ(rx.order().updatetime(), kTime + 7);
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_F(ExecutorTest, CheckTxIsTheContractsCheck) {
  pb::LimitOrder no_price = Order(exchange::OpSell);
  no_price.set_price(0);
  pb::LimitOrder no_op = Order(exchange::OpSell);
  no_op.set_op(3);
  EXPECT_EQ(ex_->CheckTx(seller_.Limit(no_price)), exchange::ErrAssetPrice);
  EXPECT_EQ(ex_->CheckTx(seller_.Limit(no_op)), exchange::ErrAssetOp);
  // The unchanged order passes, so each refusal above comes from the one field altered.
  EXPECT_FALSE(ex_->CheckTx(seller_.Limit(Order(exchange::OpSell))));
  pb::MarketOrder market;
  EXPECT_EQ(ex_->CheckTx(seller_.Market(market)), config::ErrActionNotSupport);
}

// Fund gives the amount the executor was made with: one unit is enough for
// one sell of one unit, not for a second.
TEST(ExecutorFunding, GivesItsAmount) {
  auto ex = NewExchangeExecutor(100000000);
  node::Signer seller;
  ASSERT_FALSE(ex->Fund(seller.addr(), Funds::kForSell));
  // Both sells share a block: the first locks all 100000000 funded, and the second finds 0 left.
  auto r = ex->ExecBlock({seller.Limit(Order(exchange::OpSell)),
                          seller.Limit(Order(exchange::OpSell))},
                         kTime);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].ty(), 2);
  EXPECT_EQ(r[1].ty(), 1);
  node::Signer other;
  // Making the executor with 0 succeeds; the range is checked when Fund is called.
  EXPECT_EQ(NewExchangeExecutor(0)->Fund(other.addr(), Funds::kBoth),
            config::ErrAmount);
  EXPECT_FALSE(
      NewExchangeExecutor(kMaxFundAmount)->Fund(other.addr(), Funds::kBoth));
}

TEST_F(ExecutorTest, QueriesGoToTheExchangeOnly) {
  auto [a, err] = ex_->Query("coins", "QueryMarketDepth", "");
  EXPECT_EQ(err, config::ErrExecNotFound);
  auto [b, err2] = ex_->Query("exchange", "NoSuchQuery", "");
  EXPECT_TRUE(err2);
}

}  // namespace
}  // namespace quarnel::testnode
