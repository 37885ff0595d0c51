// The work a signer of the load client does for one order (a configuration
// of its own, FormatTx, signTx) against one bare secp256k1 signature of the
// same transaction: how much of it is signing, which sizes the signer pool.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/paired.h"
#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "plugin/dapp/exchange/test/client.h"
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
  pb::Transaction a = *tx, b = *tx;
  bench::Paired(
      state, 1,
      [&] {
        a = *tx;
        if (cli.PrepareTx(&a, kKey)) state.SkipWithError("prepare failed");
      },
      [&] {
        b = *tx;
        types::Sign(&b, 1, *priv);
      });
}
BENCHMARK(BM_PrepareOrder);

}  // namespace
}  // namespace quarnel::exchange::test
