// Outside bytes reach the engine as payloads of transactions the node
// executes and as parameters of the four queries. Every input gives a
// receipt or an error, never a fault, and no asset is made or lost: the
// free and frozen balances of the senders always add up to what was funded.
// The first byte picks the road and the sender, the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/init.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/test/node/node.h"
#include "types/codec/codec.h"

namespace quarnel::exchange {
namespace {

constexpr int64_t kFunds = 1000000000000;
constexpr const char* kQueries[] = {"QueryMarketDepth", "QueryHistoryOrderList",
                                    "QueryOrder", "QueryOrderList"};

struct World {
  std::unique_ptr<node::Node> node;
  std::vector<node::Signer> signers = std::vector<node::Signer>(4);
  // A signature of each sender: with the check off, it names the sender.
  std::vector<pb::Signature> signatures;

  void Reset() {
    node = std::make_unique<node::Node>();
    node->SetCheckSign(false);
    for (const auto& s : signers) {
      if (node->Fund("coins", "zebo", s.addr(), kFunds) ||
          node->Fund("token", "MOLT", s.addr(), kFunds)) {
        std::abort();
      }
    }
  }

  void CheckLedgers() {
    for (const char* asset : {"zebo", "MOLT"}) {
      const char* execer =
          std::string_view(asset) == "zebo" ? "coins" : "token";
      int64_t sum = 0;
      for (const auto& s : signers) {
        pb::Account a = node->ExecAccount(execer, asset, s.addr());
        sum += a.balance() + a.frozen();
      }
      if (sum != 4 * kFunds) std::abort();
    }
  }
};

World* world;

}  // namespace
}  // namespace quarnel::exchange

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace quarnel;  // NOLINT
  RunInit();
  auto* w = new exchange::World();
  for (const auto& s : w->signers) {
    w->signatures.push_back(s.Revoke(1).signature());
  }
  w->Reset();
  exchange::world = w;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;  // NOLINT
  if (size == 0) return 0;
  auto& w = *exchange::world;
  // Bound the book the inputs build up.
  if (w.node->local().size() > 20000) w.Reset();
  const uint8_t road = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (road & 0x80) {
    auto [reply, err] =
        w.node->QueryEncoded(exchange::kQueries[road & 3], input);
    if (!err && reply == nullptr) std::abort();
    return 0;
  }
  pb::Transaction tx;
  tx.set_execer("exchange");
  tx.set_payload(std::string(input));
  *tx.mutable_signature() = w.signatures[road & 3];
  node::Executed e = w.node->Run(tx);
  if (road & 0x40) w.node->NextBlock();
  w.CheckLedgers();
  return 0;
}
