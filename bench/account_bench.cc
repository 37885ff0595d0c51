// A plain transfer and a frozen exec transfer through the account ledger,
// each beside the bare store work it cannot avoid: two reads and two writes
// of encoded accounts on the same in-memory store. The ledger adds the
// decoding, the checks and the receipt with its two logs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "account/account.h"
#include "common/db/mem_kv.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"

namespace quarnel::bench {
namespace {

constexpr int64_t kStart = 1000000000000000;  // 10^15: room for every run
constexpr char kE[] = "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv";
const std::string kAlice = "1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK";
const std::string kBob = "1KSBd17H7ZK8iT37aJztFB22XGwsPTdwE4";

config::QuarnelConfigPtr Config() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

pb::Account Acc(const std::string& addr, int64_t balance, int64_t frozen) {
  pb::Account a;
  a.set_addr(addr);
  a.set_balance(balance);
  a.set_frozen(frozen);
  return a;
}

void Put(db::MemKV* kv, const std::string& key, const pb::Account& a) {
  if (Error err = kv->Set(key, codec::Encode(a).value)) std::abort();
}

// Two reads and two encoded writes, the store work of one transfer.
void StoreOps(benchmark::State& state, const std::string& keyA,
              const std::string& keyB, pb::Account a, pb::Account b) {
  db::MemKV kv;
  Put(&kv, keyA, a);
  Put(&kv, keyB, b);
  for (auto _ : state) {
    auto ra = kv.Get(keyA);
    auto rb = kv.Get(keyB);
    benchmark::DoNotOptimize(ra);
    benchmark::DoNotOptimize(rb);
    a.set_balance(a.balance() - 1);
    b.set_balance(b.balance() + 1);
    if (Error err = kv.Set(keyA, codec::Encode(a).value)) std::abort();
    if (Error err = kv.Set(keyB, codec::Encode(b).value)) std::abort();
  }
}

void BM_StoreOpsOfTransfer(benchmark::State& state) {
  StoreOps(state, "mavl-coins-zebo-" + kAlice, "mavl-coins-zebo-" + kBob,
           Acc(kAlice, kStart, 0), Acc(kBob, kStart, 0));
}
BENCHMARK(BM_StoreOpsOfTransfer);

void BM_Transfer(benchmark::State& state) {
  db::MemKV kv;
  std::unique_ptr<account::DB> acc = account::NewCoinsAccount(Config());
  acc->SetDB(&kv);
  Put(&kv, "mavl-coins-zebo-" + kAlice, Acc(kAlice, kStart, 0));
  Put(&kv, "mavl-coins-zebo-" + kBob, Acc(kBob, kStart, 0));
  for (auto _ : state) {
    auto r = acc->Transfer(kAlice, kBob, 1);
    if (r.err) std::abort();
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_Transfer);

void BM_StoreOpsOfExecTransferFrozen(benchmark::State& state) {
  const std::string prefix = std::string("mavl-coins-zebo-exec-") + kE + ":";
  StoreOps(state, prefix + kAlice, prefix + kBob, Acc(kAlice, kStart, kStart),
           Acc(kBob, kStart, kStart));
}
BENCHMARK(BM_StoreOpsOfExecTransferFrozen);

void BM_ExecTransferFrozen(benchmark::State& state) {
  db::MemKV kv;
  std::unique_ptr<account::DB> acc = account::NewCoinsAccount(Config());
  acc->SetDB(&kv);
  const std::string prefix = std::string("mavl-coins-zebo-exec-") + kE + ":";
  Put(&kv, prefix + kAlice, Acc(kAlice, kStart, kStart));
  Put(&kv, prefix + kBob, Acc(kBob, kStart, kStart));
  for (auto _ : state) {
    auto r = acc->ExecTransferFrozen(kAlice, kBob, kE, 1);
    if (r.err) std::abort();
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_ExecTransferFrozen);

}  // namespace
}  // namespace quarnel::bench
