// The test node's own cost beside the in-process node it runs on, on the
// same load-client orders (buys and sells of 10^8 at 10^8, alternating,
// from two keys):
//
//  - BM_ExecutionThread: the node's worker executing 4000 queued orders in
//    full blocks of 1000 (admission done before the timing), against the
//    in-process node running the same orders with a new block every 1000;
//    in wall time and in the executing thread's processor time (steadier
//    on a loaded machine).
//  - BM_Trickle/<gather us>: orders admitted one at a time from one thread,
//    so that the worker outruns them and executes short blocks; the
//    worker's processor time per order against the in-process node's.
//  - BM_MemoryPerOrder: heap growth per executed order (mallinfo2) of the
//    test node and of the in-process node alone; the difference is the test
//    node's own records. Also the bytes of keys and values the in-process
//    node's state and local stores hold per order.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/stop.h"
#include "plugin/dapp/exchange/test/node/node.h"
#include "plugin/dapp/exchange/test/node/node_test_util.h"
#include "plugin/dapp/exchange/test/testnode/executor.h"
#include "plugin/dapp/exchange/test/testnode/testnode.h"
#include "testing/heap.h"
#include "types/codec/codec.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using node::testutil::kUnit;
using node::testutil::Order;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFunds = 90000000000000000;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The calling thread's processor seconds, as the test node counts its
// worker's busy time.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Orders {
  node::Signer buyer, seller;
  std::vector<pb::Transaction> txs;
  std::vector<std::string> bodies;  // each encoded, as a request carries it
  explicit Orders(int n) {
    for (int i = 0; i < n; i++) {
      txs.push_back(i % 2 == 0
                        ? buyer.Limit(Order(kUnit, kUnit, exchange::OpBuy))
                        : seller.Limit(Order(kUnit, kUnit, exchange::OpSell)));
      bodies.push_back(codec::Encode(txs.back()).value);
    }
  }
};

// The in-process node over the orders, a new block every max_block.
void RunInProcess(node::Node& n, const Orders& o, size_t max_block) {
  for (size_t i = 0; i < o.txs.size(); i++) {
    if (i > 0 && i % max_block == 0) n.NextBlock();
    if (n.Run(o.txs[i]).err) Panic("bench: order failed");
  }
}

node::Node* NewFundedNode() {
  auto* n = new node::Node();
  n->SetCheckSign(false);
  return n;
}

void FundNode(node::Node& n, const Orders& o) {
  for (const auto* s : {&o.buyer, &o.seller}) {
    if (n.Fund("coins", "zebo", s->addr(), kFunds) ||
        n.Fund("token", "MOLT", s->addr(), kFunds)) {
      Panic("bench: funding failed");
    }
  }
}

std::unique_ptr<testnode::TestNode> NewTestNode(const Orders& o,
                                                testnode::Options opts) {
  auto ex = testnode::NewExchangeExecutor(kFunds);
  for (const auto* s : {&o.buyer, &o.seller}) {
    if (ex->Fund(s->addr(), testnode::Funds::kBoth)) {
      Panic("bench: funding failed");
    }
  }
  opts.port = 0;
  auto [tn, err] =
      testnode::TestNode::Start(opts, ex, testnode::ExchangeConfig());
  if (err) Panic("bench: " + err.message());
  return std::move(tn);
}

void Admit(testnode::TestNode& tn, const Orders& o) {
  for (const auto& b : o.bodies) {
    if (!tn.Submit(b).isok()) Panic("bench: order refused");
  }
}

void BM_ExecutionThread(benchmark::State& state) {
  Orders o(4000);
  double project = 0, reference = 0, busy = 0, reference_cpu = 0;
  bool flip = false;
  for (auto _ : state) {
    for (int side = 0; side < 2; side++) {
      if ((side == 0) != flip) {
        std::unique_ptr<node::Node> n(NewFundedNode());
        FundNode(*n, o);
        auto t0 = Clock::now();
        double c0 = ThreadSeconds();
        RunInProcess(*n, o, 1000);
        reference_cpu += ThreadSeconds() - c0;
        reference += Seconds(Clock::now() - t0);
      } else {
        auto tn = NewTestNode(o, {});
        tn->Hold(true);
        Admit(*tn, o);
        auto t0 = Clock::now();
        tn->Hold(false);
        if (!tn->WaitDone(4000, 600s)) Panic("bench: not executed");
        project += Seconds(Clock::now() - t0);
        testnode::Counters c = tn->counters();
        if (c.blocks != 4) Panic("bench: blocks not full");
        busy += c.busy_seconds;
      }
    }
    flip = !flip;
  }
  const double n = double(state.iterations()) * 4000;
  state.counters["testnode_us"] = project / n * 1e6;
  state.counters["inprocess_us"] = reference / n * 1e6;
  state.counters["ratio"] = project / reference;
  // The same in processor time of the executing thread.
  state.counters["busy_cpu_us"] = busy / n * 1e6;
  state.counters["inprocess_cpu_us"] = reference_cpu / n * 1e6;
  state.counters["cpu_ratio"] = busy / reference_cpu;
}
BENCHMARK(BM_ExecutionThread)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Trickle(benchmark::State& state) {
  Orders o(4000);
  testnode::Options opts;
  opts.gather = std::chrono::microseconds(state.range(0));
  double busy = 0, reference = 0, blocks = 0;
  for (auto _ : state) {
    auto tn = NewTestNode(o, opts);
    Admit(*tn, o);
    if (!tn->WaitDone(4000, 600s)) Panic("bench: not executed");
    testnode::Counters c = tn->counters();
    busy += c.busy_seconds;
    blocks += double(c.blocks);
    tn.reset();
    std::unique_ptr<node::Node> n(NewFundedNode());
    FundNode(*n, o);
    double c0 = ThreadSeconds();
    RunInProcess(*n, o, 1000);
    reference += ThreadSeconds() - c0;
  }
  const double n = double(state.iterations()) * 4000;
  state.counters["busy_cpu_us"] = busy / n * 1e6;
  state.counters["inprocess_cpu_us"] = reference / n * 1e6;
  state.counters["per_block"] = n / blocks;
  state.counters["ratio"] = busy / reference;
}
BENCHMARK(BM_Trickle)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_MemoryPerOrder(benchmark::State& state) {
  const int kOrders = static_cast<int>(state.range(0));
  Orders o(kOrders);
  double tn_bytes = 0, node_bytes = 0, state_payload = 0, local_payload = 0;
  for (auto _ : state) {
    {
      auto tn = NewTestNode(o, {});
      tn->Hold(true);
      size_t before = testheap::HeapInUse();
      Admit(*tn, o);
      tn->Hold(false);
      if (!tn->WaitDone(kOrders, 600s)) Panic("bench: not executed");
      tn_bytes += double(testheap::HeapInUse() - before);
    }
    std::unique_ptr<node::Node> n(NewFundedNode());
    FundNode(*n, o);
    const auto state0 = n->state().Snapshot();
    size_t before = testheap::HeapInUse();
    RunInProcess(*n, o, 1000);
    node_bytes += double(testheap::HeapInUse() - before);
    auto payload = [](const std::map<std::string, std::string>& m) {
      double sum = 0;
      for (const auto& [k, v] : m) sum += double(k.size() + v.size());
      return sum;
    };
    state_payload += payload(n->state().Snapshot()) - payload(state0);
    local_payload += payload(n->local().Snapshot());
  }
  const double n = double(state.iterations()) * kOrders;
  state.counters["testnode_B"] = tn_bytes / n;
  state.counters["inprocess_B"] = node_bytes / n;
  state.counters["records_B"] = (tn_bytes - node_bytes) / n;
  state.counters["state_kv_B"] = state_payload / n;
  state.counters["local_kv_B"] = local_payload / n;
}
BENCHMARK(BM_MemoryPerOrder)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace quarnel
