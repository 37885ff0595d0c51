// The by-name dispatch of the driver base, through a test contract over the
// executor-type tests' payload record (Deposit, Withdraw, Note, Plain).
#include <gtest/gtest.h>

#include "client/mem_api.h"
#include "common/db/mem_kv.h"
#include "system/dapp/driver.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"
#include "types/executor_test_util.h"

namespace quarnel::dapp {
namespace {

using exectest::Deposit;
using exectest::Note;
using exectest::TestAction;
using exectest::Withdraw;
using types::testutil::Logs;
using types::testutil::TxOf;

// An empty value leaves the field unset, so KV("k") carries a key alone. ExecLocal_Withdraw passes
// such a pair as its second write to the same key.
pb::KeyValue KV(std::string key, std::string value = "") {
  pb::KeyValue kv;
  kv.set_key(std::move(key));
  if (!value.empty()) kv.set_value(std::move(value));
  return kv;
}

// Takes the pairs by value and moves them out one by one, keeping their order in the set.
std::unique_ptr<pb::LocalDBSet> SetOf(std::vector<pb::KeyValue> kvs) {
  auto set = std::make_unique<pb::LocalDBSet>();
  for (auto& kv : kvs) *set->add_kv() = std::move(kv);
  return set;
}

// Deposit executes and records its amount locally; Withdraw stops in Exec
// and stops part way through its local writes; Note has no handlers; local
// steps of Plain answer an error after writing.
class TestContract : public DriverBase {
 public:
  // SetChild(this) must run before any dispatch: the base finds the overrides and the handlers
  // below through it. A null ety is allowed, for listing handlers and for testing a contract
  // without a type.
  explicit TestContract(types::ExecutorType* ety) {
    SetChild(this);
    SetExecutorType(ety);
  }
  std::string GetDriverName() const override { return "exchange"; }
  // callLocal asks this before it decodes anything. While onlyOk is true, a null receipt or one
  // whose ty is not 2 gives an empty set without reaching a handler.
  bool CheckReceiptExecOk() const override { return onlyOk; }

  // Dispatch joins a prefix and a name, such as "ExecLocal_" and "Deposit", and looks that up
  // among the methods listed here. A handler missing from this list is not found even if it is
  // defined below, and nothing is listed for Note, which the missing-handler cases rely on.
  void ListMethods(types::MethodTable& t) const override {
    DriverBase::ListMethods(t);
    QUARNEL_EXEC(t, TestContract, Deposit);
    QUARNEL_EXEC(t, TestContract, Withdraw);
    QUARNEL_EXEC_LOCAL(t, TestContract, Deposit);
    QUARNEL_EXEC_LOCAL(t, TestContract, Withdraw);
    QUARNEL_EXEC_DEL_LOCAL(t, TestContract, Deposit);
    QUARNEL_EXEC_DEL_LOCAL(t, TestContract, Withdraw);
    QUARNEL_QUERY(t, TestContract, GetNote);
    QUARNEL_QUERY(t, TestContract, Boom);
    QUARNEL_QUERY(t, TestContract, Nothing);
  }

  ReceiptResult Exec_Deposit(const Deposit& d, const pb::Transaction&, int) {
    ++calls;
    auto r = std::make_unique<pb::Receipt>();
    r->set_ty(2);
    *r->add_kv() = KV("mavl-exchange-" + d.to(), std::to_string(d.amount()));
    return {std::move(r), nullptr};
  }
  // Panic raises a Stop and does not come back, so no return is needed. Exec catches it and
  // answers ErrActionNotSupport.
  ReceiptResult Exec_Withdraw(const Withdraw&, const pb::Transaction&, int) {
    Panic("withdraw is broken");
  }
  // AddRollbackKV applies the write to the local store at once and also returns it together with
  // its rollback record, so one pair in gives a set of two.
  LocalResult ExecLocal_Deposit(const Deposit& d, const pb::Transaction& tx,
                                const pb::ReceiptData*, int) {
    ++calls;
    return {SetOf(AddRollbackKV(
                tx, tx.execer(),
                {KV("LODB-exchange-" + d.to(), std::to_string(d.amount()))})),
            nullptr};
  }
  // Two rollback-recorded writes, then a stop before the set is returned.
  LocalResult ExecLocal_Withdraw(const Withdraw&, const pb::Transaction& tx,
                                 const pb::ReceiptData*, int) {
    // LODB-exchange-a is written twice so that the order of the undo matters. Going backwards, the
    // journal puts back "new" first and "old" last; going forwards it would end with "new" in the
    // store.
    AddRollbackKV(tx, tx.execer(),
                  {KV("LODB-exchange-a", "new"), KV("LODB-exchange-b", "1")});
    AddRollbackKV(tx, tx.execer(), {KV("LODB-exchange-a")});
    // The two ways to fail take different paths in callLocal: an error comes back in the result, a
    // stop lands in the catch block. Each has its own call of undoLocalStep.
    if (failWithError) return {nullptr, NewError("half done")};
    Panic("order book index broken");
  }
  // Returns the pairs that DelRollbackKV applied, so the caller sees the same changes that the
  // local store already has.
  LocalResult ExecDelLocal_Deposit(const Deposit&, const pb::Transaction& tx,
                                   const pb::ReceiptData*, int) {
    auto [kvs, err] = DelRollbackKV(tx, tx.execer());
    if (err) return {nullptr, err};
    return {SetOf(std::move(kvs)), nullptr};
  }
  // Undoes, then stops.
  LocalResult ExecDelLocal_Withdraw(const Withdraw&, const pb::Transaction& tx,
                                    const pb::ReceiptData*, int) {
    (void)DelRollbackKV(tx, tx.execer());
    Panic("undo broken");
  }

  // The "echo " prefix lets the test tell the handler's answer from the parameter passed in.
  Result<std::unique_ptr<Note>> Query_GetNote(const Note& n) {
    auto out = std::make_unique<Note>();
    out->set_text("echo " + n.text());
    return {std::move(out), nullptr};
  }
  Result<std::unique_ptr<Note>> Query_Boom(const Note&) {
    Panic("query handler stopped");
  }
  // Neither a value nor an error. Query passes on what CallQueryFunc makes of it, and the test
  // expects ErrActionNotSupport there, not a null reply that looks like success.
  Result<std::unique_ptr<Note>> Query_Nothing(const Note&) {
    return {nullptr, nullptr};
  }

  // Switches the receipt check on for a test; see CheckReceiptExecOk.
  bool onlyOk = false;
  // Makes ExecLocal_Withdraw end with an error instead of a stop.
  bool failWithError = false;
  // Counts runs of Exec_Deposit and ExecLocal_Deposit, so that 0 shows dispatch ended before the
  // handler.
  int calls = 0;
};

// The lister serves only to fill the method table, so it needs no executor type and may die here:
// each call is given its receiver by the dispatching driver.
template <class T>
std::shared_ptr<types::ExecutorType> WithHandlers(std::shared_ptr<T> t) {
  TestContract lister(nullptr);
  t->InitFuncList(types::ListMethod(lister));
  return t;
}

// The contract's executor type, with the handlers handed over once: over
// any record, or over the payload's generated class (typed).
std::shared_ptr<types::ExecutorType> ContractType(bool typed) {
  // Both types are built once and shared by all tests. The statics also keep them alive for the
  // raw pointers that the fixtures and contracts hold.
  static auto reflected = WithHandlers(types::testutil::NewTestType());
  static auto generated = WithHandlers(types::testutil::NewTypedTestType());
  return typed ? generated : reflected;
}

// The ty number goes with the member that is set: 1 for deposit, 2 for withdraw, 3 for note.
// Change both together.
TestAction DepositAction(int64_t amount, std::string to) {
  TestAction a;
  a.mutable_deposit()->set_amount(amount);
  a.mutable_deposit()->set_to(std::move(to));
  a.set_ty(1);
  return a;
}

TestAction WithdrawAction() {
  TestAction a;
  a.mutable_withdraw()->set_amount(1);
  a.set_ty(2);
  return a;
}

TestAction NoteAction() {
  TestAction a;
  a.mutable_note()->set_text("n");
  a.set_ty(3);
  return a;
}

// Every case with both kinds of executor type.
class Dispatch : public ::testing::TestWithParam<bool> {
 protected:
  // SetAPI has to come before SetStateDB, which creates the coins account from config() and would
  // stop without an API.
  Dispatch() : api(config::NewQuarnelConfig(config::cfgstring)), d(ety()) {
    d.SetAPI(&api);
    d.SetLocalDB(&local);
    d.SetStateDB(&state);
  }
  types::ExecutorType* ety() const { return ContractType(GetParam()).get(); }

  // The contract keeps pointers to the API and both stores, so d is declared last: it is built
  // after them and destroyed before them.
  client::MemQueueAPI api;
  db::MemKV state;
  db::MemKV local;
  TestContract d;
};

TEST_P(Dispatch, ExecByActionName) {
  Logs logs;
  auto [receipt, err] = d.Exec(TxOf(DepositAction(5, "bob"), "exchange"), 0);
  ASSERT_TRUE(err.ok());
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->kv(0).key(), "mavl-exchange-bob");

  struct Case {
    const char* name;
    pb::Transaction tx;
    Error want;
  } cases[] = {
      {"no handler", TxOf(NoteAction(), "exchange"),
       config::ErrActionNotSupport},
      {"handler stops", TxOf(WithdrawAction(), "exchange"),
       config::ErrActionNotSupport},
  };
  // Both cases give the same error from different places: Note finds no method, while Withdraw's
  // handler runs and stops. Only the stop is logged by Exec.
  for (const auto& c : cases) {
    auto [r, e] = d.Exec(c.tx, 0);
    EXPECT_EQ(r, nullptr) << c.name;
    EXPECT_EQ(e, c.want) << c.name;
  }
  EXPECT_EQ(logs.ErrorPairs("call exec error"),
            "module=execs.base tx.exec=exchange info=\"withdraw is broken\"");

  // A payload that does not decode gives the decoder's error.
  pb::Transaction bad;
  bad.set_execer("exchange");
  // Both bytes have the continuation bit set, so the first protobuf tag never ends and decoding
  // fails.
  bad.set_payload("\xff\xff");
  auto [r, e] = d.Exec(bad, 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(e);
  // The caller must be able to tell a payload that is broken from an action that is not supported.
  EXPECT_NE(e, config::ErrActionNotSupport);
}

// Bool() gives false and then true, so each TEST_P runs once with the reflected type and once with
// the typed one.
INSTANTIATE_TEST_SUITE_P(Types, Dispatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Typed" : "Reflected";
                         });

// A bound type whose payload record is none: nothing to run.
TEST(DispatchWithoutType, PayloadRecordOfNone) {
  auto t =
      std::make_shared<types::testutil::TableType>(nullptr, types::TypeMap{});
  t->SetChild(t.get());
  EXPECT_FALSE(t->HasPayload());
  TestContract bare(t.get());
  EXPECT_FALSE(bare.HasPayloadValue());
  EXPECT_EQ(bare.GetPayloadValue(), nullptr);
  // The type is bound here, so Exec passes its null check and ends at HasPayloadValue, before any
  // decoding.
  auto [receipt, err] = bare.Exec(TxOf(DepositAction(1, "x"), "exchange"), 0);
  EXPECT_EQ(receipt, nullptr);
  EXPECT_EQ(err, config::ErrActionNotSupport);
}

// The same lack of a type is an error from Exec but an empty set from ExecLocal, which keeps local
// failures from its caller.
TEST(DispatchWithoutType, NothingToRunIsNoSuccess) {
  Logs logs;
  TestContract bare(nullptr);
  pb::Transaction tx = TxOf(DepositAction(1, "x"), "exchange");
  auto [receipt, err] = bare.Exec(tx, 0);
  EXPECT_EQ(receipt, nullptr);
  EXPECT_EQ(err, config::ErrActionNotSupport);

  auto [set, lerr] = bare.ExecLocal(tx, nullptr, 0);
  EXPECT_TRUE(lerr.ok());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->kv_size(), 0);
  bool logged = false;
  // ExecLocal reports the failure at debug level, so the test searches all entries and not just
  // the errors.
  for (const auto& e : logs.All()) {
    logged |= e.lvl == log::LvlDebug && e.msg == "call ExecLocal";
  }
  EXPECT_TRUE(logged);
}

TEST_P(Dispatch, LocalStepAndItsUndo) {
  pb::Transaction tx = TxOf(DepositAction(5, "bob"), "exchange");
  pb::ReceiptData rd;
  rd.set_ty(2);
  auto [set, err] = d.ExecLocal(tx, &rd, 0);
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(set->kv_size(), 2);  // the write and its rollback record
  EXPECT_EQ(local.Get("LODB-exchange-bob").value, "5");
  // Stores the whole returned set, rollback record included. The undo reads that record back to
  // learn what to restore.
  for (const auto& kv : set->kv()) {
    ASSERT_TRUE(local.Set(kv.key(), kv.value()).ok());
  }
  auto [undo, uerr] = d.ExecDelLocal(tx, &rd, 0);
  ASSERT_TRUE(uerr.ok());
  // One restored pair plus the removal of the rollback record itself.
  EXPECT_EQ(undo->kv_size(), 2);
  // The key did not exist before the deposit, so undoing it must remove the key, not leave an
  // empty value.
  EXPECT_EQ(local.Get("LODB-exchange-bob").err, config::ErrNotFound);
}

TEST_P(Dispatch, MissingLocalHandlerGivesEmptySet) {
  Logs logs;
  auto [set, err] = d.ExecLocal(TxOf(NoteAction(), "exchange"), nullptr, 0);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(set->kv_size(), 0);
  auto [dset, derr] =
      d.ExecDelLocal(TxOf(NoteAction(), "exchange"), nullptr, 0);
  EXPECT_TRUE(derr.ok());
  EXPECT_EQ(dset->kv_size(), 0);
  // Only the undo is checked here because ExecDelLocal logs a failure as an error, while ExecLocal
  // logs it at debug level.
  EXPECT_TRUE(logs.HasError("call ExecDelLocal"));
}

TEST_P(Dispatch, ReceiptCheckComesFirst) {
  pb::Transaction tx = TxOf(DepositAction(5, "bob"), "exchange");
  pb::ReceiptData failed;
  failed.set_ty(1);
  d.onlyOk = true;
  // Both refused forms are tried: a receipt with ty 1 and no receipt at all.
  for (const pb::ReceiptData* rd :
       std::vector<const pb::ReceiptData*>{&failed, nullptr}) {
    auto [set, err] = d.ExecLocal(tx, rd, 0);
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(set->kv_size(), 0);
  }
  EXPECT_EQ(d.calls, 0);
  d.onlyOk = false;
  // The same failed receipt no longer matters once the check is off: the handler runs once and
  // gives the write and its record.
  auto [set, err] = d.ExecLocal(tx, &failed, 0);
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(set->kv_size(), 2);
}

// A local step that ends part way (by a stop or an error) must leave the
// local store as it was: its set, which would carry the rollback record,
// never reaches the node.
TEST_P(Dispatch, FailedLocalStepLeavesStoreAsItWas) {
  for (bool withError : {false, true}) {
    db::MemKV fresh;
    ASSERT_TRUE(fresh.Set("LODB-exchange-a", "old").ok());
    // A key the handler does not touch, to show that the undo leaves other entries alone.
    ASSERT_TRUE(fresh.Set("LODB-exchange-z", "other").ok());
    const auto before = fresh.Snapshot();
    d.SetLocalDB(&fresh);
    d.failWithError = withError;
    Logs logs;
    auto [set, err] =
        d.ExecLocal(TxOf(WithdrawAction(), "exchange"), nullptr, 0);
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(set->kv_size(), 0);
    // Comparing whole snapshots covers "a" back at "old", "b" gone again since it was absent
    // before, and no rollback record left over.
    EXPECT_EQ(fresh.Snapshot(), before) << "error: " << withError;
    if (!withError) {
      EXPECT_EQ(logs.ErrorPairs("call localexec error"),
                "module=execs.base prefix=ExecLocal_ tx.exec=exchange "
                "info=\"order book index broken\"");
    }
  }
}

TEST_P(Dispatch, FailedUndoLeavesStoreAsItWas) {
  // A deposit's local step, stored, then an undo of the same transaction
  // hash by a handler that stops after restoring.
  pb::Transaction tx = TxOf(WithdrawAction(), "exchange");
  // Withdraw's transaction is used because its undo handler stops. The record is keyed by the
  // transaction's hash and the executor name, so the handler finds the one stored here.
  ASSERT_TRUE(local.Set("LODB-exchange-a", "old").ok());
  auto set = d.AddRollbackKV(tx, "exchange", {KV("LODB-exchange-a", "new")});
  for (const auto& kv : set) ASSERT_TRUE(local.Set(kv.key(), kv.value()).ok());
  // Taken after the step is stored, so the failed undo must bring back both the "new" value and
  // the rollback record it had removed.
  const auto before = local.Snapshot();
  auto [undo, err] = d.ExecDelLocal(tx, nullptr, 0);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(undo->kv_size(), 0);
  EXPECT_EQ(local.Snapshot(), before);
}

TEST_P(Dispatch, QueryByName) {
  Note p;
  p.set_text("hi");
  auto [reply, err] = d.Query("GetNote", codec::Encode(p).value);
  ASSERT_TRUE(err.ok());
  // Query answers with a general Message. The cast to a reference throws if the reply is of
  // another type.
  EXPECT_EQ(dynamic_cast<const Note&>(*reply).text(), "echo hi");

  Logs logs;
  // Empty params decode to an empty Note, so "Nothing" and "Boom" do reach their handlers. The bad
  // parameter announces a field of 5 bytes but holds only 2, so decoding fails before the handler.
  struct Case {
    const char* name;
    std::string func;
    std::string params;
    Error want;  // nil: a decoding error
  } cases[] = {
      {"no handler", "NoSuchQuery", "", config::ErrActionNotSupport},
      {"answers nothing", "Nothing", "", config::ErrActionNotSupport},
      {"handler stops", "Boom", "", config::ErrActionNotSupport},
      {"bad parameter", "GetNote", "\x0a\x05hi", nullptr},
  };
  for (const auto& c : cases) {
    auto [r, e] = d.Query(c.func, c.params);
    EXPECT_EQ(r, nullptr) << c.name;
    if (c.want) {
      EXPECT_EQ(e, c.want) << c.name;
    } else {
      EXPECT_TRUE(e) << c.name;
      EXPECT_NE(e, config::ErrActionNotSupport) << c.name;
    }
  }
  // The log shows the name with its "Query_" prefix, as it was looked up, not as the caller gave
  // it.
  EXPECT_EQ(logs.ErrorPairs("Query_NoSuchQuery funcname not find"),
            "module=execs.base func=Query_NoSuchQuery");
  EXPECT_EQ(logs.ErrorPairs("call query error"),
            "module=execs.base func=Query_Boom "
            "info=\"query handler stopped\"");
}

}  // namespace
}  // namespace quarnel::dapp
