// A randomized run with a fixed seed: after every transaction the ledgers,
// the frozen funds, the depth table and the open-order table agree; undoing
// the last local steps restores the local store key for key.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "plugin/dapp/exchange/executor/node_fixture_test.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/config/errors.h"

namespace quarnel::exchange {
namespace {

using namespace nodetest;  // NOLINT

// Drives a node with random limit orders and revocations from four signers and compares several
// independent accounts of the same book. The test keeps its own record of open and closed orders,
// built from the receipts alone. Check works the other way, rebuilding frozen funds and depth from
// the orders that Open pages out of the node, and runs after each accepted transaction. The run
// ends by comparing the closed orders with the history queries and then undoing the recorded tail,
// for which a snapshot has to be taken before its first step.
class InvariantTest : public NodeTest {
 protected:
  std::vector<const node::Signer*> Signers() { return {&a_, &b_, &c_, &d_}; }

  // Every open order, through the query, page by page.
  std::vector<pb::Order> Open(const node::Signer& s) {
    std::vector<pb::Order> out;
    pb::QueryOrderList q;
    q.set_address(s.addr());
    q.set_status(Ordered);
    q.set_count(20);
    q.set_direction(1);
    for (;;) {
      auto [reply, err] = node_.Query("QueryOrderList", q);
      // ErrNotFound counts as the end of the list, so a signer without orders gives an empty
      // result. Other errors must break out too, because EXPECT does not return and reply is
      // dereferenced next.
      if (err == config::ErrNotFound) break;
      EXPECT_FALSE(err);
      if (err) break;
      const auto& list = dynamic_cast<const pb::OrderList&>(*reply);
      for (const auto& o : list.list()) out.push_back(o);
      if (list.primarykey().empty()) break;
      q.set_primarykey(list.primarykey());
    }
    return out;
  }

  std::map<std::pair<int32_t, int64_t>, int64_t> Depth() {
    std::map<std::pair<int32_t, int64_t>, int64_t> out;
    for (int32_t op : {OpBuy, OpSell}) {
      std::string pos;
      for (;;) {
        auto [page, err] =
            QueryMarketDepth(&node_.local(), Zebo(), Molt(), op, pos, 20);
        if (err == config::ErrNotFound) break;
        EXPECT_FALSE(err);
        if (err) break;
        // A level left behind with amount 0 still makes an entry, which fails the map comparison
        // in Check, where a price without orders has none.
        for (const auto& l : page.list()) out[{op, l.price()}] += l.amount();
        if (page.primarykey().empty()) break;
        pos = page.primarykey();
      }
    }
    return out;
  }

  void Check(const std::map<std::string, int64_t>& slack, int step) {
    int64_t left = 0, right = 0;
    std::map<std::pair<int32_t, int64_t>, int64_t> depth;
    for (const node::Signer* s : Signers()) {
      pb::Account l = Left(*s), r = Right(*s);
      left += l.balance() + l.frozen();
      right += r.balance() + r.frozen();
      int64_t heldLeft = 0, heldRight = 0;
      for (const auto& o : Open(*s)) {
        const auto& lo = o.limitorder();
        depth[{lo.op(), lo.price()}] += o.balance();
        if (lo.op() == OpSell) {
          heldLeft += o.balance();
        } else {
          heldRight += SafeMul(o.balance(), lo.price());
        }
      }
      // Sells freeze plain left-asset units with no price product, so nothing is rounded and the
      // match must be exact.
      ASSERT_EQ(l.frozen(), heldLeft) << "step " << step;
      ASSERT_GE(r.frozen(), heldRight) << "step " << step;
      auto it = slack.find(s->addr());
      // A signer without a slack entry is allowed no excess at all.
      ASSERT_LE(r.frozen() - heldRight, it == slack.end() ? 0 : it->second)
          << "step " << step;
    }
    // Trades only move funds between the four signers, so balance plus frozen over all of them
    // stays at the starting total.
    ASSERT_EQ(left, 4 * kFunds) << "step " << step;
    ASSERT_EQ(right, 4 * kFunds) << "step " << step;
    ASSERT_EQ(Depth(), depth) << "step " << step;
  }
};

TEST_F(InvariantTest, RandomOrdersAndRevocations) {
  std::mt19937_64 rng(20261226);
  const int64_t prices[] = {98000000, 99000000, kUnit, 101000000, 102000000};
  const int64_t amounts[] = {kUnit, 150000000, 2 * kUnit, 3 * kUnit};
  constexpr int kSteps = 2000;
  constexpr int kUndo = 100;
  auto signers = Signers();
  // Rounding remainders a buyer may keep frozen: at most 2 units for each
  // trade or revocation of one of its resting buys.
  std::map<std::string, int64_t> slack;
  std::map<std::string, std::set<int64_t>> open;
  std::map<int64_t, std::pair<std::string, int32_t>> closed;
  std::vector<node::Executed> done;
  std::map<std::string, std::string> localBefore;

  for (int step = 0; step < kSteps; step++) {
    // Taken at step 1900, before its transaction runs, so done then holds just the accepted steps
    // from 1900 to 1999.
    if (step == kSteps - kUndo) {
      localBefore = node_.local().Snapshot();
      done.clear();
    }
    if (step % 20 == 19) node_.NextBlock();
    const node::Signer& s = *signers[rng() % signers.size()];
    node::Executed e;
    if (rng() % 5 == 0 && !open[s.addr()].empty()) {
      // The set is ordered by id, so a given draw picks the same order for the same contents.
      auto it = open[s.addr()].begin();
      std::advance(it, rng() % open[s.addr()].size());
      e = node_.Run(s.Revoke(*it));
      ASSERT_FALSE(e.err) << e.err.message();
    } else {
      e = node_.Run(s.Limit(Limit(prices[rng() % 5], amounts[rng() % 4],
                                  rng() % 2 ? OpBuy : OpSell)));
      // A remainder worth less than one unit cannot be frozen.
      if (e.err) {
        ASSERT_EQ(e.err, config::ErrAmount);
        // A refused order has no receipt to record; a change it left in the ledgers would show in
        // the next Check.
        continue;
      }
    }
    done.push_back(e);
    pb::ReceiptExchange re = LogOf(e);
    std::vector<pb::Order> touched(re.matchorders().begin(),
                                   re.matchorders().end());
    touched.push_back(re.order());
    for (const auto& o : touched) {
      const bool buy = o.limitorder().op() == OpBuy;
      if (buy && (o.orderid() != re.order().orderid() || o.status() != 0)) {
        // A trade splits one frozen product into up to three rounded ones: payment, refund and
        // what the rest still holds. Three dropped fractions total less than 3 units, so at most 2
        // whole units stay behind.
        slack[o.addr()] += 2;
      }
      if (o.status() == Ordered) {
        // A partly filled maker is already in the set, and inserting it again changes nothing.
        open[o.addr()].insert(o.orderid());
      } else {
        open[o.addr()].erase(o.orderid());
        closed[o.orderid()] = {o.addr(), o.status()};
        // Out of the open-order table.
        EXPECT_EQ(node_.local()
                      .Get("LODB-exchange-order-d-" + IDKey(o.orderid()))
                      .err,
                  config::ErrNotFound);
      }
    }
    Check(slack, step);
    // A failed ASSERT inside Check returns only from Check, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }

  // Every filled or revoked order is in the history, under its status.
  std::map<int64_t, int32_t> history;
  for (const node::Signer* s : signers) {
    for (int32_t status : {Completed, Revoked}) {
      pb::QueryOrderList q;
      q.set_address(s->addr());
      q.set_status(status);
      q.set_count(20);
      q.set_direction(1);
      for (;;) {
        auto [reply, err] = node_.Query("QueryOrderList", q);
        // Any error ends the paging; orders missed because of it fail the lookup in history below.
        if (err) break;
        const auto& list = dynamic_cast<const pb::OrderList&>(*reply);
        for (const auto& o : list.list()) history[o.orderid()] = o.status();
        if (list.primarykey().empty()) break;
        q.set_primarykey(list.primarykey());
      }
    }
  }
  // The run traded and revoked a good deal.
  int revoked = 0;
  for (const auto& [id, who] : closed) revoked += who.second == Revoked;
  // Without these floors the comparison below could pass on a nearly empty map.
  EXPECT_GT(closed.size(), 500u);
  EXPECT_GT(revoked, 100);
  for (const auto& [id, who] : closed) {
    auto it = history.find(id);
    ASSERT_NE(it, history.end()) << id;
    EXPECT_EQ(it->second, who.second) << id;
  }

  // Undo the last local steps, last first.
  ASSERT_GT(done.size(), 50u);
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    ASSERT_FALSE(node_.Undo(*it));
  }
  // Compares the whole local store, so a leftover or missing key in any table fails as well as a
  // wrong value.
  EXPECT_EQ(node_.local().Snapshot(), localBefore);
}

}  // namespace
}  // namespace quarnel::exchange
