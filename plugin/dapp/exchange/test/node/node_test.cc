// The in-process node: funding, the signature and admission checks, state
// kept or rolled back per transaction, local steps stored and undone.
#include "plugin/dapp/exchange/test/node/node.h"

#include <gtest/gtest.h>

#include "plugin/dapp/exchange/executor/action.h"
#include "plugin/dapp/exchange/test/node/node_test_util.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::node {
namespace {

using testutil::kUnit;
using testutil::Order;

TEST(NodeTest, FundsInsideTheExchange) {
  Node n;
  Signer s;
  ASSERT_FALSE(n.Fund("token", "MOLT", s.addr(), 5 * kUnit));
  EXPECT_EQ(n.ExecAccount("token", "MOLT", s.addr()).balance(), 5 * kUnit);
  EXPECT_EQ(n.Fund("token", "MOLT", s.addr(), 0), config::ErrAmount);
  EXPECT_EQ(n.Fund("token", "MOLT", s.addr(), 100000000000000000),
            config::ErrAmount);
  EXPECT_EQ(n.ExecAccount("token", "MOLT", s.addr()).balance(), 5 * kUnit);
}

TEST(NodeTest, RunsAndUndoesAnOrder) {
  Node n(7, 1700000000);
  Signer s;
  ASSERT_FALSE(n.Fund("token", "MOLT", s.addr(), 5 * kUnit));
  const auto emptyLocal = n.local().Snapshot();
  Executed e = n.Run(s.Limit(Order(kUnit, kUnit, exchange::OpBuy)));
  ASSERT_FALSE(e.err) << e.err.message();
  EXPECT_EQ(e.height, 7);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(n.index(), 1);
  // The receipt's writes are in the state store.
  for (const auto& kv : e.receipt.kv()) {
    EXPECT_EQ(n.state().Get(kv.key()).value, kv.value());
  }
  EXPECT_EQ(n.ExecAccount("token", "MOLT", s.addr()).frozen(), kUnit);
  // The local set is stored, the rollback record included.
  ASSERT_GT(e.local.kv_size(), 0);
  const auto& record = e.local.kv(e.local.kv_size() - 1);
  EXPECT_EQ(n.local().Get(record.key()).value, record.value());
  ASSERT_FALSE(n.Undo(e));
  EXPECT_EQ(n.local().Snapshot(), emptyLocal);

  n.NextBlock(5);
  EXPECT_EQ(n.height(), 8);
  EXPECT_EQ(n.blocktime(), 1700000005);
  EXPECT_EQ(n.index(), 0);
}

// The block's time, set before its first transaction, is the time the
// contract stamps on the order.
TEST(NodeTest, SetBlockTimeIsTheContractsTime) {
  Node n;
  Signer s;
  ASSERT_FALSE(n.Fund("token", "MOLT", s.addr(), 5 * kUnit));
  n.SetBlockTime(1800000123);
  EXPECT_EQ(n.blocktime(), 1800000123);
  EXPECT_EQ(n.height(), 1);
  Executed e = n.Run(s.Limit(Order(kUnit, kUnit, exchange::OpBuy)));
  ASSERT_FALSE(e.err) << e.err.message();
  ASSERT_EQ(e.data.logs_size() > 0, true);
  bool seen = false;
  for (const auto& log : e.data.logs()) {
    if (log.ty() != exchange::TyLimitOrderLog) continue;
    pb::ReceiptExchange r;
    ASSERT_FALSE(codec::Decode(log.log(), &r));
    EXPECT_EQ(r.order().updatetime(), 1800000123);
    seen = true;
  }
  EXPECT_TRUE(seen);
  auto [h, err] = n.api().GetLastHeader();
  ASSERT_FALSE(err);
  EXPECT_EQ(h->blocktime(), 1800000123);
}

TEST(NodeTest, FailedTransactionsChangeNothing) {
  Node n;
  Signer s;
  ASSERT_FALSE(n.Fund("token", "MOLT", s.addr(), kUnit));
  const auto state = n.state().Snapshot();
  // Refused at admission, at execution, and by the signature check.
  EXPECT_EQ(n.Run(s.Limit(Order(0, kUnit, exchange::OpBuy))).err,
            exchange::ErrAssetPrice);
  EXPECT_EQ(n.Run(s.Limit(Order(2 * kUnit, kUnit, exchange::OpBuy))).err,
            exchange::ErrAssetBalance);
  pb::Transaction tx = s.Limit(Order(kUnit, kUnit, exchange::OpBuy));
  tx.set_nonce(tx.nonce() + 1);
  EXPECT_EQ(n.Run(tx).err, config::ErrSign);
  EXPECT_EQ(n.state().Snapshot(), state);
  EXPECT_EQ(n.local().size(), 0u);
}

// A transaction that fails part-way leaves no state behind: the node
// rolls back what the ledgers had written.
TEST(NodeTest, PartWayFailureIsRolledBack) {
  Node n;
  Signer seller, buyer;
  ASSERT_FALSE(n.Fund("coins", "zebo", seller.addr(), 2 * kUnit));
  ASSERT_FALSE(n.Fund("token", "MOLT", buyer.addr(), 2 * kUnit));
  ASSERT_FALSE(n.Run(seller.Limit(Order(1, 150000000, exchange::OpSell))).err);
  const auto state = n.state().Snapshot();
  // Trades 1.5 units, then the remaining 0.5 freezes 0: refused.
  EXPECT_EQ(n.Run(buyer.Limit(Order(1, 2 * kUnit, exchange::OpBuy))).err,
            config::ErrAmount);
  EXPECT_EQ(n.state().Snapshot(), state);
}

}  // namespace
}  // namespace quarnel::node
