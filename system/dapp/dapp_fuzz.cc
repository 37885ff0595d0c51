// Bytes from outside reach a contract through the driver base: transaction
// payloads (Exec, the local steps), query parameters (Query, from the node's
// QueryChain), executor names (Allow, CheckTx) and stored rollback records
// (ExecDelLocal). Every input gives a result or an error, never a fault, and
// a local step that fails leaves the local store as it was. The first byte
// picks the road, the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/init.h"
#include "base/stop.h"
#include "client/mem_api.h"
#include "common/db/mem_kv.h"
#include "executor_testdata.pb.h"
#include "system/dapp/driver.h"
#include "types/config/cfgstring.h"
#include "types/executor_test_util.h"
#include "types/tx.h"

namespace quarnel::dapp {
namespace {

class FuzzContract : public DriverBase {
 public:
  explicit FuzzContract(types::ExecutorType* ety) {
    SetChild(this);
    SetExecutorType(ety);
  }
  std::string GetDriverName() const override { return "fuzzdapp"; }
  void ListMethods(types::MethodTable& t) const override {
    DriverBase::ListMethods(t);
    QUARNEL_EXEC(t, FuzzContract, Deposit);
    QUARNEL_EXEC_LOCAL(t, FuzzContract, Deposit);
    QUARNEL_EXEC_DEL_LOCAL(t, FuzzContract, Deposit);
    QUARNEL_QUERY(t, FuzzContract, GetNote);
  }
  ReceiptResult Exec_Deposit(const exectest::Deposit& d, const pb::Transaction&,
                             int) {
    if (d.amount() < 0) Panic("negative amount");
    return {std::make_unique<pb::Receipt>(), nullptr};
  }
  // Writes, then stops for odd amounts.
  LocalResult ExecLocal_Deposit(const exectest::Deposit& d,
                                const pb::Transaction& tx,
                                const pb::ReceiptData*, int) {
    pb::KeyValue kv;
    kv.set_key("LODB-fuzzdapp-" + d.to());
    kv.set_value(std::to_string(d.amount()));
    auto kvs = AddRollbackKV(tx, "fuzzdapp", {kv});
    if (d.amount() % 2 != 0) Panic("odd amount");
    auto set = std::make_unique<pb::LocalDBSet>();
    for (auto& w : kvs) *set->add_kv() = std::move(w);
    return {std::move(set), nullptr};
  }
  LocalResult ExecDelLocal_Deposit(const exectest::Deposit&,
                                   const pb::Transaction& tx,
                                   const pb::ReceiptData*, int) {
    auto [kvs, err] = DelRollbackKV(tx, "fuzzdapp");
    if (err) return {nullptr, err};
    return {std::make_unique<pb::LocalDBSet>(), nullptr};
  }
  Result<std::unique_ptr<exectest::Note>> Query_GetNote(
      const exectest::Note& n) {
    if (n.text().empty()) Panic("empty note");
    return {std::make_unique<exectest::Note>(n), nullptr};
  }
};

std::shared_ptr<types::ExecutorType> ety;
client::MemQueueAPI* queueApi;

}  // namespace

void FuzzInit() {
  RunInit();
  auto t = types::testutil::NewTestType();
  FuzzContract lister(nullptr);
  t->InitFuncList(types::ListMethod(lister));
  ety = t;
  queueApi =
      new client::MemQueueAPI(config::NewQuarnelConfig(config::cfgstring));
}

void FuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t road = data[0];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  db::MemKV local;
  FuzzContract d(ety.get());
  d.SetAPI(queueApi);
  d.SetLocalDB(&local);
  pb::Transaction tx;
  tx.set_execer("fuzzdapp");
  switch (road % 4) {
    case 0: {
      tx.set_payload(input);
      auto [receipt, err] = d.Exec(tx, 0);
      if (err.ok() != (receipt != nullptr)) std::abort();
      break;
    }
    case 1: {
      tx.set_payload(input);
      auto [set, err] = d.ExecLocal(tx, nullptr, 0);
      if (err || set == nullptr) std::abort();
      // A step that gave nothing left nothing behind.
      if (set->kv_size() == 0 && local.size() != 0) std::abort();
      break;
    }
    case 2: {
      auto [reply, err] = d.Query(road & 4 ? "GetNote" : input, input);
      if (err.ok() != (reply != nullptr)) std::abort();
      break;
    }
    default: {
      // The input as a stored rollback record of a deposit's local step.
      exectest::TestAction a;
      a.mutable_deposit()->set_to("x");
      a.set_ty(1);
      tx = types::testutil::TxOf(a, "fuzzdapp");
      if (!local.Set("LODB-fuzzdapp-rollback-" + types::Hash(tx), input).ok()) {
        std::abort();
      }
      auto [set, err] = d.ExecDelLocal(tx, nullptr, 0);
      if (err || set == nullptr) std::abort();
      tx.set_execer(input);
      (void)d.Allow(tx, 0);
      (void)d.CheckTx(tx, 0);
      break;
    }
  }
}

}  // namespace quarnel::dapp

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::dapp::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel::dapp::FuzzOne(data, size);
  return 0;
}
