// Placement checks, fixed-point products and revocation on the in-process
// node with signed transactions.
#include "plugin/dapp/exchange/executor/action.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "plugin/dapp/exchange/executor/node_fixture_test.h"
#include "types/config/errors.h"
#include "types/tx.h"

namespace quarnel::exchange {
namespace {

using namespace nodetest;  // NOLINT

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Known answers computed with python3 integers.
TEST(SafeMulTest, ExactAndSaturating) {
  struct {
    int64_t x, y, want;
  } cases[] = {
      {100000000, 300000000, 300000000},
      {123456789, 987654321, 1219326311},
      {50000000, 1, 0},
      {0, MaxPrice, 0},
      // 9999999999999999900000000 does not fit: saturated, so every ledger
      // refuses it instead of a wrapped product passing a funds check.
      {MaxAmount - 1, MaxPrice, kMaxInt64},
      {kMaxInt64, kMaxInt64, kMaxInt64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeMul(c.x, c.y), c.want) << c.x << " * " << c.y;
  }
}

TEST(SafeMulTest, AveragePriceIsExact) {
  pb::Order o;
  o.mutable_limitorder()->set_amount(3 * kUnit);
  o.set_balance(2 * kUnit);
  o.set_avg_price(150000000);
  EXPECT_EQ(caclAVGPrice(o, 200000000, kUnit), 175000000);
  // Products beyond int64 still average exactly.
  o.mutable_limitorder()->set_amount(10 * 7000000000000000);
  o.set_balance(7 * 7000000000000000);
  o.set_avg_price(7000000000000000);
  EXPECT_EQ(caclAVGPrice(o, MaxPrice, 4 * 7000000000000000), 8714285714285714);
  // The first fill: the price itself.
  o.set_balance(o.limitorder().amount());
  EXPECT_EQ(caclAVGPrice(o, 123, 5), 123);
}

TEST(SafeMulTest, OpSwap) {
  EXPECT_EQ(OpSwap(OpBuy), OpSell);
  EXPECT_EQ(OpSwap(OpSell), OpBuy);
  EXPECT_EQ(OpSwap(0), OpBuy);
  EXPECT_EQ(OpSwap(7), OpBuy);
}

TEST(ActionTest, IndexAndStateKey) {
  Action a;
  a.height = 10;
  a.index = 2;
  EXPECT_EQ(a.GetIndex(), 10000020000);
  pb::Order o;
  o.set_orderid(a.GetIndex());
  auto kvs = a.GetKVSet(o);
  ASSERT_EQ(kvs.size(), 1u);
  EXPECT_EQ(kvs[0].key(), "mavl-exchange-orderID:0000000000010000020000");
}

// The hash is the transaction's, computed when asked for; an action
// without a transaction has none.
TEST(ActionTest, TxHashOnRequest) {
  Action a;
  EXPECT_EQ(a.txhash(), "");
  pb::Transaction tx;
  tx.set_execer("exchange");
  tx.set_nonce(7);
  a.tx = &tx;
  EXPECT_EQ(a.txhash(), types::Hash(tx));
  tx.set_nonce(8);
  EXPECT_EQ(a.txhash(), types::Hash(tx));
}

using LimitOrderTest = NodeTest;

TEST_F(LimitOrderTest, Checks) {
  struct {
    pb::LimitOrder order;
    Error want;
  } cases[] = {
      {Limit(kUnit, 99999999, OpBuy), ErrAssetAmount},
      {Limit(kUnit, MaxAmount, OpBuy), ErrAssetAmount},
      {Limit(0, kUnit, OpBuy), ErrAssetPrice},
      {Limit(MaxPrice + 1, kUnit, OpBuy), ErrAssetPrice},
      {Limit(kUnit, kUnit, 3), ErrAssetOp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_.Run(a_.Limit(c.order)).err, c.want)
        << c.order.ShortDebugString();
  }
  pb::LimitOrder coins = Limit(kUnit, 99999999, OpBuy);
  *coins.mutable_rightasset() = Asset("coins", "MOLT");
  EXPECT_EQ(node_.Run(a_.Limit(coins)).err, ErrAsset);  // pair tested first
  pb::LimitOrder same = Limit(kUnit, kUnit, OpBuy);
  *same.mutable_rightasset() = Asset("token", "zebo");
  EXPECT_EQ(node_.Run(a_.Limit(same)).err, ErrAsset);
  // Market orders are never executed.
  pb::MarketOrder m;
  *m.mutable_leftasset() = Zebo();
  *m.mutable_rightasset() = Molt();
  m.set_amount(kUnit);
  m.set_op(OpBuy);
  EXPECT_EQ(node_.Run(a_.Market(m)).err, config::ErrActionNotSupport);
  // Nothing was written.
  EXPECT_EQ(Right(a_).balance(), kFunds);
  EXPECT_EQ(node_.local().size(), 0u);
}

TEST_F(LimitOrderTest, ExecRefusesMarketOrders) {
  node::Signer s;
  pb::Transaction tx = s.Limit(Limit(kUnit, kUnit, OpBuy));
  Exchange e;
  pb::MarketOrder m;
  EXPECT_EQ(Exec_MarketOrder(e, m, tx, 0).err, config::ErrActionNotSupport);
}

// A driver set up without the node's API or a store: the dispatch reports
// the stop as an unsupported action.
TEST_F(LimitOrderTest, DriverNotSetUpRefuses) {
  node::Signer s;
  Exchange e;
  db::MemKV local;
  e.SetLocalDB(&local);
  EXPECT_EQ(e.Exec(s.Revoke(1), 0).err, config::ErrActionNotSupport);
  Exchange f;
  f.SetAPI(&node_.api());
  f.SetStateDB(&node_.state());
  EXPECT_EQ(f.Exec(s.Limit(Limit(kUnit, kUnit, OpBuy)), 0).err,
            config::ErrActionNotSupport);
  f.SetLocalDB(&local);
  // Set up: the order is checked (no funds).
  EXPECT_EQ(f.Exec(s.Limit(Limit(kUnit, kUnit, OpBuy)), 0).err,
            ErrAssetBalance);
}

TEST_F(LimitOrderTest, FundsCheck) {
  node::Signer poor;
  ASSERT_FALSE(node_.Fund("token", "MOLT", poor.addr(), 3 * kUnit - 1));
  ASSERT_FALSE(node_.Fund("coins", "zebo", poor.addr(), kUnit - 1));
  EXPECT_EQ(node_.Run(poor.Limit(Limit(3 * kUnit, kUnit, OpBuy))).err,
            ErrAssetBalance);
  EXPECT_EQ(node_.Run(poor.Limit(Limit(kUnit, kUnit, OpSell))).err,
            ErrAssetBalance);
  ASSERT_FALSE(node_.Fund("token", "MOLT", poor.addr(), 1));
  EXPECT_FALSE(node_.Run(poor.Limit(Limit(3 * kUnit, kUnit, OpBuy))).err);
  EXPECT_EQ(Right(poor).balance(), 0);
  EXPECT_EQ(Right(poor).frozen(), 3 * kUnit);
}

// An order meeting no level freezes its amount; the receipt holds the
// freeze's write, the order's write, the freeze's log and log 201.
TEST_F(LimitOrderTest, RestingOrderReceipt) {
  const int64_t id = Place(a_, 2 * kUnit, kUnit, OpBuy);
  ASSERT_EQ(last_.receipt.kv_size(), 2);
  EXPECT_EQ(last_.receipt.kv(1).key(), OrderStateKey(id));
  EXPECT_EQ(LogTypes(last_), (std::vector<int32_t>{9, 201}));
  EXPECT_EQ(Right(a_).frozen(), 2 * kUnit);
  EXPECT_EQ(Right(a_).balance(), kFunds - 2 * kUnit);
  pb::Order o = StateOrder(id);
  EXPECT_EQ(o.status(), Ordered);
  EXPECT_EQ(o.balance(), kUnit);
  EXPECT_EQ(o.addr(), a_.addr());
  EXPECT_EQ(o.updatetime(), node_.blocktime());
  EXPECT_EQ(LogOf(last_).order().SerializeAsString(), o.SerializeAsString());
}

using RevokeTest = NodeTest;

TEST_F(RevokeTest, SellReleasesItsFunds) {
  const int64_t id = Place(a_, kUnit, 2 * kUnit, OpSell);
  EXPECT_EQ(Left(a_).frozen(), 2 * kUnit);
  node::Executed e = Revoke(a_, id);
  ASSERT_FALSE(e.err);
  ASSERT_EQ(e.receipt.kv_size(), 2);
  EXPECT_EQ(e.receipt.kv(1).key(), OrderStateKey(id));
  EXPECT_EQ(LogTypes(e), (std::vector<int32_t>{10, 203}));
  EXPECT_EQ(Left(a_).frozen(), 0);
  EXPECT_EQ(Left(a_).balance(), kFunds);
  pb::Order o = StateOrder(id);
  EXPECT_EQ(o.status(), Revoked);
  EXPECT_EQ(o.balance(), 2 * kUnit);
  EXPECT_EQ(LogOf(e).index(), e.height * 1000000000 + e.index * 10000);
  // Revoked once: a second revocation is refused.
  EXPECT_EQ(Revoke(a_, id).err, ErrOrderSatus);
}

TEST_F(RevokeTest, Refusals) {
  const int64_t sell = Place(a_, kUnit, kUnit, OpSell);
  EXPECT_EQ(Revoke(b_, sell).err, ErrAddr);
  Place(b_, kUnit, kUnit, OpBuy);  // fills a's sell
  EXPECT_EQ(StateOrder(sell).status(), Completed);
  EXPECT_EQ(Revoke(b_, sell).err, ErrAddr);  // owner tested first
  EXPECT_EQ(Revoke(a_, sell).err, ErrOrderSatus);
  EXPECT_EQ(Revoke(a_, 424242).err, config::ErrNotFound);
}

// A buy whose held amount rounds to 0 is still revocable; nothing is
// released.
TEST_F(RevokeTest, ZeroHeldBuyIsRevoked) {
  const int64_t buy = Place(b_, 1, 150000000, OpBuy);  // holds 1 unit
  Place(c_, 1, kUnit, OpSell);  // takes 1: 0.5 left, holding 0
  EXPECT_EQ(StateOrder(buy).balance(), 50000000);
  EXPECT_EQ(Right(b_).frozen(), 0);
  node::Executed e = Revoke(b_, buy);
  ASSERT_FALSE(e.err) << e.err.message();
  EXPECT_EQ(e.receipt.kv_size(), 1);
  EXPECT_EQ(LogTypes(e), (std::vector<int32_t>{203}));
  EXPECT_EQ(StateOrder(buy).status(), Revoked);
}

}  // namespace
}  // namespace quarnel::exchange
