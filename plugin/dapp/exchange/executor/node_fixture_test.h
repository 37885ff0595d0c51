// A fixture running the contract on the in-process node with signed
// transactions, shared by the action, matching and query tests.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_NODE_FIXTURE_TEST_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_NODE_FIXTURE_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/dapp/exchange/executor/action.h"
#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/test/node/node.h"
#include "types/codec/codec.h"

namespace quarnel::exchange::nodetest {

// Scale of both prices and amounts: a trade costs price * amount / kUnit, rounded down. Two units
// at price 3 cost 3 * 10^8 * 2 * 10^8 / 10^8 = 6 * 10^8.
inline constexpr int64_t kUnit = 100000000;
inline constexpr int64_t kFunds = 10000 * kUnit;

inline pb::asset Asset(std::string execer, std::string symbol) {
  pb::asset a;
  a.set_execer(std::move(execer));
  a.set_symbol(std::move(symbol));
  return a;
}
inline pb::asset Zebo() { return Asset("coins", "zebo"); }
inline pb::asset Molt() { return Asset("token", "MOLT"); }

// The pair is fixed to zebo and MOLT; a test of another pair overwrites the asset in the returned
// record.
inline pb::LimitOrder Limit(int64_t price, int64_t amount, int32_t op) {
  pb::LimitOrder o;
  *o.mutable_leftasset() = Zebo();
  *o.mutable_rightasset() = Molt();
  o.set_price(price);
  o.set_amount(amount);
  o.set_op(op);
  return o;
}

// gtest constructs a new fixture for each test, so the node, the signers and their funds never
// carry over between tests.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const node::Signer* s : {&a_, &b_, &c_, &d_}) Fund(*s, kFunds);
  }
  // A failing ASSERT leaves just this function; when SetUp called it, gtest then skips the test
  // body.
  void Fund(const node::Signer& s, int64_t amount) {
    ASSERT_FALSE(node_.Fund("coins", "zebo", s.addr(), amount));
    ASSERT_FALSE(node_.Fund("token", "MOLT", s.addr(), amount));
  }

  // Places the order and expects it to execute; gives its id.
  int64_t Place(const node::Signer& s, int64_t price, int64_t amount,
                int32_t op) {
    last_ = node_.Run(s.Limit(Limit(price, amount, op)));
    EXPECT_FALSE(last_.err) << last_.err.message();
    // The id comes from the transaction's place in the chain: height 5 and index 1 give
    // 5000010000. Later reads by id depend on this matching what the contract assigns.
    return last_.height * 1000000000 + int64_t{last_.index} * 10000;
  }
  // Leaves last_ untouched, so LogOf(last_) still means the latest Place, and leaves the result
  // for the caller to check.
  node::Executed Revoke(const node::Signer& s, int64_t id) {
    return node_.Run(s.Revoke(id));
  }

  pb::Account Left(const node::Signer& s) {
    return node_.ExecAccount("coins", "zebo", s.addr());
  }
  pb::Account Right(const node::Signer& s) {
    return node_.ExecAccount("token", "MOLT", s.addr());
  }
  // The order's record in the chain state.
  pb::Order StateOrder(int64_t id) {
    // A missing id is recorded as a failure without stopping the test.
    auto [value, err] = node_.state().Get(OrderStateKey(id));
    EXPECT_FALSE(err) << id;
    pb::Order o;
    EXPECT_FALSE(codec::Decode(value, &o));
    return o;
  }
  // The exchange log (the last log) of a receipt.
  static pb::ReceiptExchange LogOf(const node::Executed& e) {
    pb::ReceiptExchange re;
    EXPECT_GT(e.receipt.logs_size(), 0);
    // EXPECT does not stop the function, so this return keeps the index below from becoming -1.
    if (e.receipt.logs_size() == 0) return re;
    EXPECT_FALSE(
        codec::Decode(e.receipt.logs(e.receipt.logs_size() - 1).log(), &re));
    return re;
  }
  static std::vector<int32_t> LogTypes(const node::Executed& e) {
    std::vector<int32_t> out;
    for (const auto& l : e.receipt.logs()) out.push_back(l.ty());
    return out;
  }

  node::Node node_;
  node::Signer a_, b_, c_, d_;
  node::Executed last_;
};

}  // namespace quarnel::exchange::nodetest

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_NODE_FIXTURE_TEST_H_
