// exchange-load: signs 2000 buy and 2000 sell limit orders and sends them to
// a node, then stays running.
//
//   exchange-load [--help|-h]
//
// Keys come from QUARNEL_PRIVKEY_A (sell orders) and QUARNEL_PRIVKEY_B (buy
// orders), "0x" and 64 hex digits each; QUARNEL_NODE overrides the node's
// address (default 127.0.0.1:8802). A missing or bad key, a malformed
// address or any argument but --help ends the program with status 2 before
// any order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/init.h"
#include "base/stop.h"
#include "plugin/dapp/exchange/test/client.h"
#include "plugin/dapp/exchange/test/load.h"
#include "plugin/dapp/exchange/types/exchange.h"

namespace {

using quarnel::exchange::test::GRPCCli;
using quarnel::exchange::test::kDefaultNode;
using quarnel::exchange::test::KeyFromEnv;
using quarnel::exchange::test::NewGRPCCli;
using quarnel::exchange::test::NodeFromEnv;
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

constexpr char kUsage[] =
    "usage: exchange-load [--help]\n"
    "\n"
    "Signs 2000 buy and 2000 sell limit orders of the exchange, sends them to\n"
    "a node over gRPC, prints a line per order (\"buy  N\", \"sell  N\") and\n"
    "stays running; the node's answers are not shown.\n"
    "\n"
    "Environment:\n"
    "  QUARNEL_PRIVKEY_A  signing key of the sell orders: \"0x\" and 64 hex\n"
    "                     digits\n"
    "  QUARNEL_PRIVKEY_B  signing key of the buy orders, of the same form\n"
    "  QUARNEL_NODE       the node's address, host:port (default %s)\n";

// --help or -h alone: the usage on standard output, status 0. Any other
// argument: the usage on standard error, status 2.
void CheckArgs(int argc, char** argv) {
  if (argc <= 1) return;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::printf(kUsage, kDefaultNode);
    std::exit(0);
  }
  std::fprintf(stderr, kUsage, kDefaultNode);
  std::exit(2);
}

std::string ReadNode() {
  auto [node, err] = NodeFromEnv("QUARNEL_NODE");
  if (err) {
    std::fprintf(stderr, "exchange-load: %s\n", err.message().c_str());
    std::exit(2);
  }
  return node;
}

}  // namespace

int main(int argc, char** argv) {
  CheckArgs(argc, argv);
  quarnel::RunInit();
  quarnel::RunGuarded([] {
    PrivKeyA = ReadKey("QUARNEL_PRIVKEY_A");
    PrivKeyB = ReadKey("QUARNEL_PRIVKEY_B");
    GRPCCli cli = NewGRPCCli(ReadNode());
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
