// SendTransaction through one client (one connection) into a node that
// answers at once, with 1, 8 and 64 calls in flight: the blocking form with
// that many calling threads, and the asynchronous form from one thread that
// keeps that many calls started.
//
// The node is the loopback node of rpc_server.h, in this process, unless
// QUARNEL_BENCH_RPC_TARGET names one ("127.0.0.1:<port>"): rpc_h2load.sh
// runs bench_rpc_server once and measures this program and h2load against
// it in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "bench/rpc_server.h"
#include "testing/must.h"
#include "types/codec/codec.h"
#include "types/rpc/rpc_client.h"

namespace quarnel::bench {
namespace {

struct Setup {
  std::unique_ptr<LoopbackNode> node;
  rpc::ClientConn conn;
  std::shared_ptr<rpc::QuarnelClient> client;
  ::types::Transaction tx = BenchTransaction();

  Setup() {
    std::string target;
    if (const char* t = std::getenv("QUARNEL_BENCH_RPC_TARGET")) {
      target = t;
    } else {
      node = std::make_unique<LoopbackNode>(0, BenchReply());
      if (!node->ok()) {
        std::fprintf(stderr, "loopback node did not start\n");
        std::abort();
      }
      target = node->target();
    }
    auto [c, err] = rpc::DialInsecure(target);
    if (err) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      std::abort();
    }
    conn = c;
    client = rpc::NewQuarnelClient(conn);
  }
};

Setup& Shared() {
  static Setup* s = new Setup();
  return *s;
}

void BM_SendTransaction(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    auto [reply, err] = s.client->SendTransaction({}, s.tx);
    if (err || !reply->isok()) {
      state.SkipWithError(err ? err.message().c_str() : "reply not ok");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTransaction)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime();

// One iteration starts one call once fewer than `window` are in flight.
void BM_SendTransactionAsync(benchmark::State& state) {
  Setup& s = Shared();
  const auto window = static_cast<std::ptrdiff_t>(state.range(0));
  std::counting_semaphore<1024> slots(window);
  std::atomic<int64_t> failed{0};
  std::mutex mu;
  std::string first_error;
  auto done = [&](rpc::CallResult<::types::Reply> r) {
    if (r.err || !r.value->isok()) {
      if (failed++ == 0) {
        std::lock_guard<std::mutex> lock(mu);
        first_error = r.err ? r.err.message() : "reply not ok";
      }
    }
    slots.release();
  };
  for (auto _ : state) {
    slots.acquire();
    s.client->SendTransactionAsync({}, s.tx, done);
  }
  // The calls still in flight belong to this run's time.
  for (std::ptrdiff_t i = 0; i < window; ++i) slots.acquire();
  if (failed > 0) {
    std::lock_guard<std::mutex> lock(mu);
    state.SkipWithError(first_error.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTransactionAsync)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// The client's work around the call, without the network.
void BM_EncodeTransaction(benchmark::State& state) {
  ::types::Transaction tx = BenchTransaction();
  size_t n = 0;
  for (auto _ : state) {
    auto r = codec::Encode(tx);
    n = r.value.size();
    benchmark::DoNotOptimize(r.value);
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_EncodeTransaction);

}  // namespace
}  // namespace quarnel::bench
