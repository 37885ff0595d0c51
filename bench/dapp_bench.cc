// The cost of the contract framework's by-name dispatch: Exec of a
// transaction through the driver base (payload decoding, handler look-up by
// "Exec_" + action, the typed call), beside decoding the same payload and
// calling the same handler directly. The handler does no work, so the gap
// is what the framework adds per action.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

std::shared_ptr<types::ExecutorType> Type() {
  static auto t = [] {
    auto ety = types::testutil::NewTestType();
    Idle lister(nullptr);
    ety->InitFuncList(types::ListMethod(lister));
    return ety;
  }();
  return t;
}

pb::Transaction DepositTx() {
  exectest::TestAction a;
  a.mutable_deposit()->set_amount(100000000);
  a.mutable_deposit()->set_to("1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv");
  a.set_ty(1);
  return types::testutil::TxOf(a, "exchange");
}

void BM_ExecByName(benchmark::State& state) {
  Idle d(Type().get());
  const pb::Transaction tx = DepositTx();
  for (auto _ : state) {
    auto res = d.Exec(tx, 0);
    if (res.err) state.SkipWithError(res.err.message().c_str());
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_ExecByName);

void BM_DecodeAndCallDirectly(benchmark::State& state) {
  Idle d(Type().get());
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

}  // namespace
}  // namespace quarnel::bench
