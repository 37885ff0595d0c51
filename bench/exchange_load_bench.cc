// The work a signer of the load client does for one order (a configuration
// of its own, FormatTx, signTx) against one bare secp256k1 signature of the
// same transaction: how much of it is signing, which sizes the signer pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.h"
#include "bench/rpc_server.h"
#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "plugin/dapp/exchange/test/client.h"
#include "plugin/dapp/exchange/test/load.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"
#include "types/tx.h"

namespace quarnel::exchange::test {
namespace {

// A plain key value, not a secret.
constexpr char kKey[] =
    "0x0000000000000000000000000000000000000000000000000000000000000003";

void BM_PrepareOrder(benchmark::State& state) {
  config::NewQuarnelConfig(config::cfgstring);  // files the executor type
  types::ExecutorType* ety = types::LoadExecutorType(ExchangeX);
  pb::LimitOrder order;
  order.set_price(100000000);
  order.set_amount(100000000);
  order.set_op(OpSell);
  auto [tx, err] = ety->Create("LimitOrder", &order);
  if (err) {
    state.SkipWithError(err.message().c_str());
    return;
  }
  GRPCCli cli(nullptr);
  auto scheme = crypto::New("secp256k1").value;
  auto priv = scheme->PrivKeyFromBytes(common::FromHex(kKey).value).value;
  const pb::Transaction& order_tx = *tx;  // clang cannot capture a binding
  pb::Transaction a = order_tx, b = order_tx;
  bench::Paired(
      state, 1,
      [&] {
        a = order_tx;
        if (cli.PrepareTx(&a, kKey)) state.SkipWithError("prepare failed");
      },
      [&] {
        b = order_tx;
        if (types::Sign(&b, 1, *priv)) std::abort();
      });
}
BENCHMARK(BM_PrepareOrder);

// 4000 orders through the pipeline with Arg signers to a loopback node that
// answers at once, until every answer is in, against the same 4000 bare
// signatures on one thread: the ratio falls with the pool while signing is
// the cost, and stops falling where it no longer is.
void BM_Pipeline4000(benchmark::State& state) {
  config::NewQuarnelConfig(config::cfgstring);
  types::ExecutorType* ety = types::LoadExecutorType(ExchangeX);
  bench::LoopbackNode node(0, std::string("\x08\x01", 2));
  auto [conn, cerr] = rpc::DialInsecure(node.target());
  if (!node.ok() || cerr) {
    state.SkipWithError("no loopback node");
    return;
  }
  GRPCCli cli(rpc::NewQuarnelClient(conn));
  Pipeline pipeline(cli, static_cast<int>(state.range(0)));
  const std::string key = kKey;
  auto scheme = crypto::New("secp256k1").value;
  auto priv = scheme->PrivKeyFromBytes(common::FromHex(kKey).value).value;
  pb::LimitOrder order;
  order.set_price(100000000);
  order.set_amount(100000000);
  order.set_op(OpBuy);
  auto one = ety->Create("LimitOrder", &order).value;
  constexpr int kN = 2 * kOrders;
  int64_t target = 0;
  bench::Paired(
      state, kN,
      [&] {
        target += kN;
        for (int i = 0; i < kN; ++i) {
          pipeline.Submit(std::make_unique<pb::Transaction>(*one), &key);
        }
        while (pipeline.done() < target) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      },
      [&] {
        for (int i = 0; i < kN; ++i) {
          pb::Transaction tx = *one;
          if (types::Sign(&tx, 1, *priv)) std::abort();
          benchmark::DoNotOptimize(tx);
        }
      });
}
BENCHMARK(BM_Pipeline4000)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();

}  // namespace
}  // namespace quarnel::exchange::test
