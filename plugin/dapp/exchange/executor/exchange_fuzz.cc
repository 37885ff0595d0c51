// Bytes from outside reach the exchange driver as transaction payloads
// (CheckTx, the local step's dispatch) and, from the node, as receipt logs
// of its own executions. Every input gives a result or an error, never a
// fault; a log the book cannot take leaves the local store as it was. The
// first byte picks the road, the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/init.h"
#include "client/mem_api.h"
#include "common/db/mem_kv.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"

namespace quarnel::exchange {
namespace {

client::MemQueueAPI* queueApi;

}  // namespace

void FuzzInit() {
  RunInit();
  auto cfg = config::NewQuarnelConfig(config::cfgstring);
  Init("exchange", cfg, std::nullopt);
  queueApi = new client::MemQueueAPI(cfg);
}

void FuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t road = data[0];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  db::MemKV local;
  auto d = NewExchange();
  d->SetAPI(queueApi);
  d->SetLocalDB(&local);
  pb::Transaction tx;
  tx.set_execer("exchange");
  if (road % 2 == 0) {
    tx.set_payload(input);
    (void)d->CheckTx(tx, 0);
    pb::ReceiptData rd;
    rd.set_ty(2);
    auto [set, err] = d->ExecLocal(tx, &rd, 0);
    if (err || set == nullptr) std::abort();
    return;
  }
  // The input as the body of a log of each kind, twice over one store.
  pb::ExchangeAction a;
  a.set_ty(TyLimitOrderAction);
  a.mutable_limitorder();
  tx.set_payload(codec::Encode(a).value);
  pb::ReceiptData rd;
  rd.set_ty(2);
  auto* log = rd.add_logs();
  log->set_ty(TyLimitOrderLog);
  log->set_log(input);
  for (int i = 0; i < 2; i++) {
    auto [set, err] = d->ExecLocal(tx, &rd, 0);
    if (err || set == nullptr) std::abort();
    if (set->kv_size() == 0 && local.size() != 0 && i == 0) std::abort();
    for (const auto& kv : set->kv()) {
      if (!local.Set(kv.key(), kv.value()).ok()) std::abort();
    }
  }
  auto [undo, err] = d->ExecDelLocal(tx, nullptr, 0);
  if (err || undo == nullptr) std::abort();
}

}  // namespace quarnel::exchange

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::exchange::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel::exchange::FuzzOne(data, size);
  return 0;
}
