// The cost of the contract framework's by-name dispatch: Exec of a
// transaction through the driver base (payload decoding, handler look-up by
// "Exec_" + action, the typed call), beside decoding the same payload and
// calling the same handler directly. The handler does no work, so the gap
// is what the framework adds per action. The executor type is either over
// the payload's generated class (TypedExecType, as the exchange's is) or
// over any record, read through reflection.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/paired.h"
#include "executor_testdata.pb.h"
#include "system/dapp/driver.h"
#include "types/codec/codec.h"
#include "types/executor_test_util.h"

namespace quarnel::bench {
namespace {

class Idle : public dapp::DriverBase {
 public:
  explicit Idle(types::ExecutorType* ety) {
    SetChild(this);
    SetExecutorType(ety);
  }
  std::string GetDriverName() const override { return "exchange"; }
  void ListMethods(types::MethodTable& t) const override {
    DriverBase::ListMethods(t);
    QUARNEL_EXEC(t, Idle, Deposit);
  }
  dapp::ReceiptResult Exec_Deposit(const exectest::Deposit& d,
                                   const pb::Transaction&, int) {
    benchmark::DoNotOptimize(&d);
    return {nullptr, nullptr};
  }
};

template <class T>
std::shared_ptr<types::ExecutorType> WithHandlers(std::shared_ptr<T> ety) {
  Idle lister(nullptr);
  ety->InitFuncList(types::ListMethod(lister));
  return ety;
}

types::ExecutorType* TypedType() {
  static auto t = WithHandlers(types::testutil::NewTypedTestType());
  return t.get();
}

types::ExecutorType* ReflectedType() {
  static auto t = WithHandlers(types::testutil::NewTestType());
  return t.get();
}

pb::Transaction DepositTx() {
  exectest::TestAction a;
  a.mutable_deposit()->set_amount(100000000);
  a.mutable_deposit()->set_to("1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv");
  a.set_ty(1);
  return types::testutil::TxOf(a, "exchange");
}

void ExecLoop(benchmark::State& state, types::ExecutorType* ety) {
  Idle d(ety);
  const pb::Transaction tx = DepositTx();
  for (auto _ : state) {
    auto res = d.Exec(tx, 0);
    if (res.err) state.SkipWithError(res.err.message().c_str());
    benchmark::DoNotOptimize(res);
  }
}

void BM_ExecByName(benchmark::State& state) { ExecLoop(state, TypedType()); }
BENCHMARK(BM_ExecByName);

void BM_ExecByNameReflected(benchmark::State& state) {
  ExecLoop(state, ReflectedType());
}
BENCHMARK(BM_ExecByNameReflected);

void BM_DecodeAndCallDirectly(benchmark::State& state) {
  Idle d(TypedType());
  const pb::Transaction tx = DepositTx();
  for (auto _ : state) {
    exectest::TestAction a;
    if (Error err = codec::Decode(tx.payload(), &a)) {
      state.SkipWithError(err.message().c_str());
    }
    auto res = d.Exec_Deposit(a.deposit(), tx, 0);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_DecodeAndCallDirectly);

// The typed dispatch and the direct call, both in every iteration.
void BM_ExecPaired(benchmark::State& state) {
  Idle d(TypedType());
  const pb::Transaction tx = DepositTx();
  Paired(
      state, 1,
      [&] {
        auto res = d.Exec(tx, 0);
        benchmark::DoNotOptimize(res);
      },
      [&] {
        exectest::TestAction a;
        Error err = codec::Decode(tx.payload(), &a);
        benchmark::DoNotOptimize(err);
        auto res = d.Exec_Deposit(a.deposit(), tx, 0);
        benchmark::DoNotOptimize(res);
      });
}
BENCHMARK(BM_ExecPaired);

}  // namespace
}  // namespace quarnel::bench
