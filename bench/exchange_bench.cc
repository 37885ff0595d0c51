// The exchange contract's cost on the in-process node (CheckTx, Exec,
// ExecLocal; no signature check), each iteration measuring the reference,
// one secp256k1 signature check of the same orders, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/test/node/node.h"
#include "plugin/dapp/exchange/test/node/node_test_util.h"
#include "testing/heap.h"
#include "types/tx.h"

namespace quarnel {
namespace {

using node::testutil::kUnit;
using node::testutil::Order;

// 9 * 10^16, which is 900 million units of 10^8, far more than the orders below can spend.
constexpr int64_t kFunds = 90000000000000000;

// Gives the signer both assets, so the same call serves buyers and sellers. A failure of either
// funding stops the program, since later orders would then fail for lack of balance.
void FundBoth(node::Node& n, const node::Signer& s) {
  if (n.Fund("coins", "zebo", s.addr(), kFunds) ||
      n.Fund("token", "MOLT", s.addr(), kFunds)) {
    Panic("bench: funding failed");
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Seconds per signature check over the orders.
double VerifySeconds(const std::vector<pb::Transaction>& txs, size_t n) {
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; i++) {
    // The index wraps when n exceeds the number of orders, so txs must not be empty. With 4000
    // orders and n = 400, the first 400 are checked once each.
    benchmark::DoNotOptimize(types::CheckSign(txs[i % txs.size()]));
  }
  return Seconds(std::chrono::steady_clock::now() - start) / n;
}

// 4000 load-client orders: 2000 buys and 2000 sells of 10^8 at 10^8,
// alternating, from two keys.
void BM_LoadClientOrders(benchmark::State& state) {
  node::Signer buyer, seller;
  std::vector<pb::Transaction> txs;
  for (int i = 0; i < 4000; i++) {
    txs.push_back(i % 2 == 0
                      ? buyer.Limit(Order(kUnit, kUnit, exchange::OpBuy))
                      : seller.Limit(Order(kUnit, kUnit, exchange::OpSell)));
  }
  double orderSum = 0, verifySum = 0;
  for (auto _ : state) {
    node::Node n;
    n.SetCheckSign(false);
    FundBoth(n, buyer);
    FundBoth(n, seller);
    // The node of the last iteration is gone: merge its blocks untimed.
    testheap::SettleHeap();
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < txs.size(); i++) {
      if (i % 1000 == 999) n.NextBlock();
      node::Executed e = n.Run(txs[i]);
      if (e.err) Panic("bench: order failed: " + e.err.message());
    }
    const double perOrder =
        Seconds(std::chrono::steady_clock::now() - start) / txs.size();
    const double perVerify = VerifySeconds(txs, 400);
    orderSum += perOrder;
    verifySum += perVerify;
    state.SetIterationTime(perOrder * txs.size());
  }
  // Both benchmarks give the same counters (CSV output needs one set), the
  // label saying what "each" is.
  state.SetLabel("each: one order");
  state.counters["each_us"] = orderSum / state.iterations() * 1e6;
  state.counters["verify_us"] = verifySum / state.iterations() * 1e6;
  state.counters["ratio"] = orderSum / verifySum;
}
BENCHMARK(BM_LoadClientOrders)->UseManualTime()->Unit(benchmark::kMillisecond);

// One buy sweeping 100 resting sells over 10 levels: cost per trade.
void BM_SweepHundredMakers(benchmark::State& state) {
  node::Signer taker;
  std::vector<node::Signer> makers(10);
  std::vector<pb::Transaction> resting;
  for (int level = 0; level < 10; level++) {
    for (int i = 0; i < 10; i++) {
      resting.push_back(makers[i].Limit(
          Order(kUnit + level * 1000000, kUnit, exchange::OpSell)));
    }
  }
  pb::Transaction sweep =
      taker.Limit(Order(2 * kUnit, 100 * kUnit, exchange::OpBuy));
  double tradeSum = 0, verifySum = 0;
  for (auto _ : state) {
    node::Node n;
    n.SetCheckSign(false);
    FundBoth(n, taker);
    for (const auto& m : makers) FundBoth(n, m);
    for (const auto& tx : resting) {
      if (n.Run(tx).err) Panic("bench: maker failed");
    }
    testheap::SettleHeap();
    auto start = std::chrono::steady_clock::now();
    node::Executed e = n.Run(sweep);
    const double t = Seconds(std::chrono::steady_clock::now() - start);
    if (e.err) Panic("bench: sweep failed: " + e.err.message());
    tradeSum += t / 100;
    verifySum += VerifySeconds(resting, 50);
    state.SetIterationTime(t);
  }
  state.SetLabel("each: one trade");
  state.counters["each_us"] = tradeSum / state.iterations() * 1e6;
  state.counters["verify_us"] = verifySum / state.iterations() * 1e6;
  state.counters["ratio"] = tradeSum / verifySum;
}
BENCHMARK(BM_SweepHundredMakers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel
