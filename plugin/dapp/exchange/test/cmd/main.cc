// exchange-load: signs 2000 buy and 2000 sell limit orders and sends them to
// a node, then stays running.
//
// Keys come from QUARNEL_PRIVKEY_A (sell orders) and QUARNEL_PRIVKEY_B (buy
// orders), "0x" and 64 hex digits each; a missing or bad key ends the
// program with status 2 before any order. QUARNEL_NODE overrides the node's
// address (default 127.0.0.1:8802).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/init.h"
#include "base/stop.h"
#include "plugin/dapp/exchange/test/client.h"
#include "plugin/dapp/exchange/test/load.h"
#include "plugin/dapp/exchange/types/exchange.h"

namespace {

using quarnel::exchange::test::GRPCCli;
using quarnel::exchange::test::KeyFromEnv;
using quarnel::exchange::test::NewGRPCCli;
using quarnel::exchange::test::Pipeline;
using quarnel::exchange::test::Produce;

// Settings; written once before the producers start.
std::string PrivKeyA, PrivKeyB;

std::string ReadKey(const char* var) {
  auto [key, err] = KeyFromEnv(var);
  if (err) {
    std::fprintf(stderr, "exchange-load: %s\n", err.message().c_str());
    std::exit(2);
  }
  return key;
}

constexpr int kSigners = 4;

}  // namespace

int main() {
  quarnel::RunInit();
  quarnel::RunGuarded([] {
    PrivKeyA = ReadKey("QUARNEL_PRIVKEY_A");
    PrivKeyB = ReadKey("QUARNEL_PRIVKEY_B");
    const char* node = std::getenv("QUARNEL_NODE");
    GRPCCli cli = NewGRPCCli(node && *node ? node : "127.0.0.1:8802");
    // Signing is the CPU cost, but the one connection carries some 24-34
    // thousand calls a second (39-57 thousand with 64 asynchronous calls in
    // flight, as the pipeline keeps them): beyond four signers the orders
    // mostly wait for it (bench_exchange_load, BM_Pipeline4000).
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    // Never freed: the entry point never returns.
    auto* pipeline = new Pipeline(cli, std::clamp(cores, 1, kSigners));
    std::thread buy([pipeline] {
      quarnel::RunGuarded([pipeline] {
        Produce(quarnel::exchange::OpBuy, "buy ", &PrivKeyB, pipeline);
      });
    });
    std::thread sell([pipeline] {
      quarnel::RunGuarded([pipeline] {
        Produce(quarnel::exchange::OpSell, "sell ", &PrivKeyA, pipeline);
      });
    });
    buy.detach();
    sell.detach();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  });
  return 0;
}
