// A plain transfer and a frozen exec transfer through the account ledger,
// each beside the bare store work it cannot avoid, two reads and two writes
// of encoded accounts on the same in-memory store, and beside that work
// with the decoding and the receipt (two writes, two logs) that the
// operation must also give, written plainly. The ledger finds the accounts
// it wrote last where it left them; the rotating rows move funds around 64
// addresses, where it never does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/account.h"
#include "bench/paired.h"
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
class StoreWork {
 public:
  StoreWork(std::string keyA, std::string keyB, pb::Account a, pb::Account b)
      : keyA_(std::move(keyA)),
        keyB_(std::move(keyB)),
        a_(std::move(a)),
        b_(std::move(b)) {
    Put(&kv_, keyA_, a_);
    Put(&kv_, keyB_, b_);
  }
  void Step() {
    auto ra = kv_.Get(keyA_);
    auto rb = kv_.Get(keyB_);
    benchmark::DoNotOptimize(ra);
    benchmark::DoNotOptimize(rb);
    a_.set_balance(a_.balance() - 1);
    b_.set_balance(b_.balance() + 1);
    if (Error err = kv_.Set(keyA_, codec::Encode(a_).value)) std::abort();
    if (Error err = kv_.Set(keyB_, codec::Encode(b_).value)) std::abort();
  }

 private:
  db::MemKV kv_;
  std::string keyA_, keyB_;
  pb::Account a_, b_;
};

void StoreOps(benchmark::State& state, const std::string& keyA,
              const std::string& keyB, pb::Account a, pb::Account b) {
  StoreWork w(keyA, keyB, std::move(a), std::move(b));
  for (auto _ : state) w.Step();
}

// The same store work together with what a transfer must also give back:
// both accounts decoded, and a receipt holding the two writes and two logs
// of the accounts before and after, written plainly without the ledger.
void StoreOpsAndReceipt(benchmark::State& state, const std::string& keyA,
                        const std::string& keyB, const pb::Account& a,
                        const pb::Account& b, int32_t logTy,
                        const std::string& execaddr) {
  db::MemKV kv;
  Put(&kv, keyA, a);
  Put(&kv, keyB, b);
  for (auto _ : state) {
    auto r = std::make_unique<pb::Receipt>();
    r->set_ty(2);
    const std::string* keys[] = {&keyA, &keyB};
    for (int i = 0; i < 2; ++i) {
      pb::ReceiptExecAccountTransfer rec;
      if (!execaddr.empty()) rec.set_execaddr(execaddr);
      if (Error err = codec::Decode(kv.Get(*keys[i]).value, rec.mutable_prev()))
        std::abort();
      *rec.mutable_current() = rec.prev();
      rec.mutable_current()->set_balance(rec.prev().balance() +
                                         (i == 0 ? -1 : 1));
      pb::KeyValue* w = r->add_kv();
      w->set_key(*keys[i]);
      w->set_value(codec::Encode(rec.current()).value);
      pb::ReceiptLog* l = r->add_logs();
      l->set_ty(logTy);
      // The plain log record has prev and current at 1 and 2.
      if (execaddr.empty()) {
        pb::ReceiptAccountTransfer plain;
        *plain.mutable_prev() = rec.prev();
        *plain.mutable_current() = rec.current();
        l->set_log(codec::Encode(plain).value);
      } else {
        l->set_log(codec::Encode(rec).value);
      }
    }
    for (const auto& w : r->kv()) {
      if (Error err = kv.Set(w.key(), w.value())) std::abort();
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_StoreOpsOfTransfer(benchmark::State& state) {
  StoreOps(state, "mavl-coins-zebo-" + kAlice, "mavl-coins-zebo-" + kBob,
           Acc(kAlice, kStart, 0), Acc(kBob, kStart, 0));
}
BENCHMARK(BM_StoreOpsOfTransfer);

void BM_StoreOpsAndReceiptOfTransfer(benchmark::State& state) {
  StoreOpsAndReceipt(state, "mavl-coins-zebo-" + kAlice,
                     "mavl-coins-zebo-" + kBob, Acc(kAlice, kStart, 0),
                     Acc(kBob, kStart, 0), 3, "");
}
BENCHMARK(BM_StoreOpsAndReceiptOfTransfer);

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

void BM_StoreOpsAndReceiptOfExecTransferFrozen(benchmark::State& state) {
  const std::string prefix = std::string("mavl-coins-zebo-exec-") + kE + ":";
  StoreOpsAndReceipt(state, prefix + kAlice, prefix + kBob,
                     Acc(kAlice, kStart, kStart), Acc(kBob, kStart, kStart), 6,
                     kE);
}
BENCHMARK(BM_StoreOpsAndReceiptOfExecTransferFrozen);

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

// The ledger's operation and its bare store work timed in turn in every
// iteration (paired.h), so that load on a shared machine falls on both
// alike; "ratio" is ledger / bare.
void BM_TransferPaired(benchmark::State& state) {
  StoreWork bare("mavl-coins-zebo-" + kAlice, "mavl-coins-zebo-" + kBob,
                 Acc(kAlice, kStart, 0), Acc(kBob, kStart, 0));
  db::MemKV kv;
  std::unique_ptr<account::DB> acc = account::NewCoinsAccount(Config());
  acc->SetDB(&kv);
  Put(&kv, "mavl-coins-zebo-" + kAlice, Acc(kAlice, kStart, 0));
  Put(&kv, "mavl-coins-zebo-" + kBob, Acc(kBob, kStart, 0));
  Paired(
      state, 1,
      [&] {
        auto r = acc->Transfer(kAlice, kBob, 1);
        if (r.err) std::abort();
        benchmark::DoNotOptimize(r.value);
      },
      [&] { bare.Step(); });
}
BENCHMARK(BM_TransferPaired);

void BM_ExecTransferFrozenPaired(benchmark::State& state) {
  const std::string prefix = std::string("mavl-coins-zebo-exec-") + kE + ":";
  StoreWork bare(prefix + kAlice, prefix + kBob, Acc(kAlice, kStart, kStart),
                 Acc(kBob, kStart, kStart));
  db::MemKV kv;
  std::unique_ptr<account::DB> acc = account::NewCoinsAccount(Config());
  acc->SetDB(&kv);
  Put(&kv, prefix + kAlice, Acc(kAlice, kStart, kStart));
  Put(&kv, prefix + kBob, Acc(kBob, kStart, kStart));
  Paired(
      state, 1,
      [&] {
        auto r = acc->ExecTransferFrozen(kAlice, kBob, kE, 1);
        if (r.err) std::abort();
        benchmark::DoNotOptimize(r.value);
      },
      [&] { bare.Step(); });
}
BENCHMARK(BM_ExecTransferFrozenPaired);

// The same pairs, each transfer between the next two of 64 addresses, so
// that the ledger never finds an account it wrote last and decodes and
// encodes every account read; the bare work writes the same keys in turn.
class RotatingWork {
 public:
  explicit RotatingWork(const std::string& prefix) {
    for (int i = 0; i < kN; i++) {
      addrs_.push_back(kAlice.substr(0, 30) + std::to_string(1000 + i));
      keys_.push_back(prefix + addrs_.back());
      accs_.push_back(Acc(addrs_.back(), kStart, kStart));
      Put(&kv_, keys_.back(), accs_.back());
    }
  }
  static constexpr int kN = 64;
  const std::string& addr(int i) const { return addrs_[i % kN]; }
  void Step(int i) {
    const int a = i % kN, b = (i + 1) % kN;
    auto ra = kv_.Get(keys_[a]);
    auto rb = kv_.Get(keys_[b]);
    benchmark::DoNotOptimize(ra);
    benchmark::DoNotOptimize(rb);
    accs_[a].set_balance(accs_[a].balance() - 1);
    accs_[b].set_balance(accs_[b].balance() + 1);
    if (Error err = kv_.Set(keys_[a], codec::Encode(accs_[a]).value))
      std::abort();
    if (Error err = kv_.Set(keys_[b], codec::Encode(accs_[b]).value))
      std::abort();
  }

 private:
  db::MemKV kv_;
  std::vector<std::string> addrs_, keys_;
  std::vector<pb::Account> accs_;
};

void BM_TransferPairedRotating(benchmark::State& state) {
  RotatingWork bare("mavl-coins-zebo-");
  RotatingWork ledger("mavl-coins-zebo-");
  db::MemKV kv;
  std::unique_ptr<account::DB> acc = account::NewCoinsAccount(Config());
  acc->SetDB(&kv);
  for (int i = 0; i < RotatingWork::kN; i++) {
    Put(&kv, "mavl-coins-zebo-" + ledger.addr(i),
        Acc(ledger.addr(i), kStart, kStart));
  }
  int i = 0, j = 0;
  Paired(
      state, 1,
      [&] {
        auto r = acc->Transfer(ledger.addr(i), ledger.addr(i + 1), 1);
        if (r.err) std::abort();
        benchmark::DoNotOptimize(r.value);
        i++;
      },
      [&] { bare.Step(j++); });
}
BENCHMARK(BM_TransferPairedRotating);

void BM_ExecTransferFrozenPairedRotating(benchmark::State& state) {
  const std::string prefix = std::string("mavl-coins-zebo-exec-") + kE + ":";
  RotatingWork bare(prefix);
  RotatingWork ledger(prefix);
  db::MemKV kv;
  std::unique_ptr<account::DB> acc = account::NewCoinsAccount(Config());
  acc->SetDB(&kv);
  for (int i = 0; i < RotatingWork::kN; i++) {
    Put(&kv, prefix + ledger.addr(i), Acc(ledger.addr(i), kStart, kStart));
  }
  int i = 0, j = 0;
  Paired(
      state, 1,
      [&] {
        auto r =
            acc->ExecTransferFrozen(ledger.addr(i), ledger.addr(i + 1), kE, 1);
        if (r.err) std::abort();
        benchmark::DoNotOptimize(r.value);
        i++;
      },
      [&] { bare.Step(j++); });
}
BENCHMARK(BM_ExecTransferFrozenPairedRotating);

}  // namespace
}  // namespace quarnel::bench
