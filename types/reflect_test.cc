/*
 * Exercises method tables, payload decoding and handler dispatch on small protobuf test records.
 * Tables come from a record's descriptor or from a receiver's ListMethods, and entries are then
 * found by name and called. The decoding tests take GetActionValue, the look-up by name, as the
 * reference: ActionPlan's Get and GetTyped must give the same name, ty, error and record address.
 * Later tests bind a driver's table to an executor type with InitFuncList and hold FindHandler and
 * DecodeHandler to the plain look-ups in the same way. Calls that must stop the program run inside
 * StopOf, whose answer is compared with the stop message or with "<no stop>".
 */
#include "types/reflect.h"

#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/hex.h"
#include "types/executor_test_util.h"

namespace quarnel::types {
namespace {

using exectest::Deposit;
using exectest::Note;
using exectest::TestAction;
using exectest::Withdraw;
using testutil::Logs;
using testutil::NewTestType;
using testutil::StopOf;

// The rows pin the rules where they meet. In "a__b" the first underscore stands before another
// underscore and stays, while the second stands before a lower-case letter and is dropped as "b"
// is raised, which gives "A_B". "_x" becomes "X" for the underscore and "X" for the raised letter.
// "x1y" shows that a letter after a digit is raised too.
TEST(ReflectNamesTest, CamelCase) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"limitOrder", "LimitOrder"},
      {"limit_order", "LimitOrder"},
      {"limit_1", "Limit_1"},
      {"AVG_price", "AVGPrice"},
      {"orderID", "OrderID"},
      {"_x", "XX"},
      {"a__b", "A_B"},
      {"x1y", "X1Y"},
      {"ty", "Ty"},
      {"KV", "KV"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CamelCase(c.in), c.want) << c.in;
}

// A wrapper name can hold more underscores than the one that joins its two parts: the record name
// may bring one ("Bad_Action") and so may the member ("Note_1"). This matters because an action
// name is cut after the last underscore, so "DigitAction_Note_1" yields "1" and not "Note_1".
TEST(ReflectNamesTest, GeneratedAndWrapperNames) {
  EXPECT_EQ(GeneratedName(TestAction::descriptor()), "TestAction");
  EXPECT_EQ(GeneratedName(exectest::Bad_Action::descriptor()), "Bad_Action");
  const auto* deposit = TestAction::descriptor()->FindFieldByName("deposit");
  EXPECT_EQ(OneofWrapperName(deposit), "TestAction_Deposit");
  const auto* note1 =
      exectest::DigitAction::descriptor()->FindFieldByName("note_1");
  EXPECT_EQ(OneofWrapperName(note1), "DigitAction_Note_1");
}

// Ten names are expected: four fixed ones, one getter for each of the five fields and "GetValue"
// for the oneof. Names() sorts them, so the order says nothing about the order of the fields in
// the schema.
TEST(ReflectTableTest, RecordAccessors) {
  MethodTable t = ListMethod(TestAction::default_instance());
  EXPECT_EQ(t.Names(),
            (std::vector<std::string>{
                "Descriptor", "GetDeposit", "GetNote", "GetPlain", "GetTy",
                "GetValue", "GetWithdraw", "ProtoMessage", "Reset", "String"}));
  TestAction a;
  a.mutable_note()->set_text("x");
  EXPECT_EQ(t.Find("GetValue")->GetSetMember(a)->name(), "note");
  // Compared by address: the accessor gives the sub-record inside a, not a copy, so the pointer is
  // good only as long as a lives and keeps this member set.
  EXPECT_EQ(t.Find("GetNote")->GetRecord(a), &a.note());
  // A member that is not the set one gives no record.
  EXPECT_EQ(t.Find("GetDeposit")->GetRecord(a), nullptr);
  // ty is an ordinary field with a getter entry, but it holds no record, so GetRecord answers null
  // instead of stopping.
  EXPECT_EQ(t.Find("GetTy")->GetRecord(a), nullptr);
  EXPECT_EQ(t.Find("GetValue")->GetSetMember(TestAction()), nullptr);
  // An accessor used on another record type stops.
  EXPECT_NE(StopOf([&] { t.Find("GetNote")->GetRecord(Note()); }), "<no stop>");
}

// A good payload comes first to show what success looks like; each later row then breaks one link
// of the chain from "GetValue" to the set member to its "Get" accessor.
TEST(ReflectTableTest, GetActionValueFailures) {
  MethodTable funcs = ListMethod(TestAction::default_instance());
  TestAction ok;
  ok.mutable_withdraw()->set_amount(3);
  ok.set_ty(2);
  ActionValue av = GetActionValue(ok, funcs);
  ASSERT_FALSE(av.err);
  EXPECT_EQ(av.name, "Withdraw");
  EXPECT_EQ(av.ty, 2);
  EXPECT_EQ(av.value, &ok.withdraw());

  TestAction plain;
  // Plain is a member of the oneof that holds a number. The set member is therefore found, but
  // there is no record to hand out as the action's value.
  plain.set_plain(1);
  MethodTable noValue = funcs;
  MethodTable other = ListMethod(Note::default_instance());
  MethodTable noGetter;
  // With only "GetValue" in the table the set member withdraw is still found, but the next
  // look-up, "GetWithdraw", has no entry.
  noGetter.Set(*funcs.Find("GetValue"));
  struct Case {
    const char* what;
    const Message* payload;
    const MethodTable* table;
  } cases[] = {
      {"no member set", &TestAction::default_instance(), &funcs},
      {"member not a record", &plain, &funcs},
      {"no GetValue", &ok, &other},
      {"no Get<member>", &ok, &noGetter},
      // Accessors of another record type: caught, same failure.
      {"foreign accessors", &Note::default_instance(), &funcs},
  };
  // A failure must not leak a half-read answer. The payload ok carries ty 2, so the rows that use
  // it would show a ty that was read before the failure and not cleared.
  for (const auto& c : cases) {
    ActionValue f = GetActionValue(*c.payload, *c.table);
    EXPECT_EQ(f.err, config::ErrDecode) << c.what;
    EXPECT_EQ(f.name, "") << c.what;
    EXPECT_EQ(f.ty, 0) << c.what;
    EXPECT_EQ(f.value, nullptr) << c.what;
  }
}

// The plan must answer what GetActionValue answers, to the pointer.
void ExpectPlanAgrees(const ActionPlan& plan, const Message& payload,
                      const MethodTable& funcs, const std::string& what) {
  // The member index is left out on purpose: the way by name reports -1 where the planned road
  // reports an index, so the two may differ there while agreeing on everything else.
  ActionValue want = GetActionValue(payload, funcs);
  ActionValue got = plan.Get(payload, funcs);
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_EQ(got.ty, want.ty) << what;
  EXPECT_EQ(got.value, want.value) << what;
  EXPECT_EQ(got.err, want.err) << what;
}

// Each row pairs a prototype and a table with payloads that succeed or fail in a particular way,
// and the plan must match the look-up by name in both outcomes. The expected values are not
// written out, because GetActionValue supplies them.
TEST(ReflectActionPlanTest, AgreesWithTheWayByName) {
  MethodTable funcs = ListMethod(TestAction::default_instance());
  TestAction deposit;
  deposit.mutable_deposit()->set_amount(3);
  deposit.set_ty(1);
  TestAction withdraw;
  // Calling the mutable accessor sets the oneof member even though no field of it is written, so
  // this is a withdraw action with an empty record, not a payload without a member.
  withdraw.mutable_withdraw();
  // The ty is handed on as stored. It need not be positive or match the set member for decoding to
  // succeed.
  withdraw.set_ty(-7);
  TestAction plain;
  plain.set_plain(1);
  plain.set_ty(4);
  // A ty without a set member is a failure, so the answer must carry ty 0 and not the 2 stored
  // here.
  TestAction tyOnly;
  tyOnly.set_ty(2);

  // Tables a contract could pass that differ from the record's own.
  MethodTable noGetter;
  noGetter.Set(*funcs.Find("GetValue"));
  MethodTable plainGetValue = funcs;
  // The name is present but the entry is of another kind, so a check that only asks whether
  // "GetValue" exists would not be enough.
  plainGetValue.Set(Method::Plain("GetValue"));
  MethodTable foreignGetValue = funcs;
  // This entry names a oneof of TwoOneofs. Used on a TestAction it belongs to a foreign record
  // type, which must end in the ordinary decode error rather than in a stop.
  foreignGetValue.Set(
      *ListMethod(exectest::TwoOneofs::default_instance()).Find("GetValue"));
  // "GetDeposit" reading the withdraw member.
  MethodTable crossed = funcs;
  // For a deposit payload the action name is "Deposit", but the accessor filed under that name
  // reads withdraw, which is not set, so no record is found. A withdraw payload is not affected,
  // since "GetWithdraw" still reads its own field.
  crossed.Set(Method::Getter(
      "GetDeposit", TestAction::descriptor()->FindFieldByName("withdraw")));

  // A getter of a record outside the oneof: it is asked whether it is set.
  MethodTable twoFuncs = ListMethod(exectest::TwoOneofs::default_instance());
  // When note is the set member, the action is named "Note" but its value is the deposit record.
  // With both set that record is there; in noteOnly it is not, so the same accessor has to fail.
  // This is why the plan must test the field and not rely on the set member alone.
  twoFuncs.Set(Method::Getter(
      "GetNote",
      exectest::TwoOneofs::descriptor()->FindFieldByName("deposit")));
  exectest::TwoOneofs both;
  both.mutable_note();
  both.mutable_deposit()->set_amount(1);
  both.set_ty(5);
  exectest::TwoOneofs noteOnly;
  noteOnly.mutable_note();

  // The action name cut from "DigitAction_Note_1" is "1", while the accessor of the field is
  // "GetNote_1", so joining "Get" and the action name does not lead back to the field.
  exectest::DigitAction digit;
  digit.mutable_note_1();
  exectest::OtherOneof other;
  other.mutable_note();
  exectest::NoTy noTy;
  noTy.mutable_note()->set_text("t");
  exectest::WideTy wide;
  wide.mutable_note();
  // The field is an int64, and only an int32 ty is read, so the answer carries ty 0 although 9 is
  // stored.
  wide.set_ty(9);
  // The extra underscore is in the record's name here, ahead of the last one: "Bad_Action_Note"
  // still cuts to "Note".
  exectest::Bad_Action bad;
  bad.mutable_note();
  bad.set_ty(1);

  struct Case {
    const char* what;
    const Message* prototype;
    MethodTable table;
    std::vector<const Message*> payloads;
  } cases[] = {
      {"own table",
       &TestAction::default_instance(),
       funcs,
       {&deposit, &withdraw, &plain, &tyOnly, &TestAction::default_instance(),
        &Note::default_instance()}},
      {"no Get<member>",
       &TestAction::default_instance(),
       noGetter,
       {&deposit, &plain}},
      {"GetValue not an accessor",
       &TestAction::default_instance(),
       plainGetValue,
       {&deposit}},
      {"GetValue of another record",
       &TestAction::default_instance(),
       foreignGetValue,
       {&deposit}},
      {"accessor of another member",
       &TestAction::default_instance(),
       crossed,
       {&deposit, &withdraw}},
      {"accessor outside the oneof",
       &exectest::TwoOneofs::default_instance(),
       twoFuncs,
       {&both, &noteOnly}},
      {"member named with a digit",
       &exectest::DigitAction::default_instance(),
       ListMethod(exectest::DigitAction::default_instance()),
       {&digit}},
      {"oneof not named value",
       &exectest::OtherOneof::default_instance(),
       ListMethod(exectest::OtherOneof::default_instance()),
       {&other}},
      {"no ty",
       &exectest::NoTy::default_instance(),
       ListMethod(exectest::NoTy::default_instance()),
       {&noTy}},
      {"int64 ty",
       &exectest::WideTy::default_instance(),
       ListMethod(exectest::WideTy::default_instance()),
       {&wide}},
      {"underscore in the record name",
       &exectest::Bad_Action::default_instance(),
       ListMethod(exectest::Bad_Action::default_instance()),
       {&bad}},
      {"no oneof",
       &Note::default_instance(),
       ListMethod(Note::default_instance()),
       {&Note::default_instance()}},
  };
  for (const auto& c : cases) {
    // The plan recognises its table by address, so it has to be built from and asked with the same
    // c.table object. An equal copy would send Get down the road by name and leave the planned
    // road untested.
    ActionPlan plan(*c.prototype, c.table);
    for (size_t i = 0; i < c.payloads.size(); i++) {
      std::string what = std::string(c.what) + " #" + std::to_string(i);
      ExpectPlanAgrees(plan, *c.payloads[i], c.table, what);
      // Asked with another table than its own, the plan goes by name.
      ExpectPlanAgrees(plan, *c.payloads[i], funcs, what + " (other table)");
    }
  }
  // The own table and a case that succeeds through the plan.
  ActionPlan plan(TestAction::default_instance(), funcs);
  // Agreement alone could hold if both roads failed, so this payload is also checked against fixed
  // values.
  ActionValue av = plan.Get(deposit, funcs);
  ASSERT_FALSE(av.err);
  EXPECT_EQ(av.name, "Deposit");
  EXPECT_EQ(av.ty, 1);
  EXPECT_EQ(av.value, &deposit.deposit());
  // Default-constructed: always by name.
  ExpectPlanAgrees(ActionPlan(), deposit, funcs, "no plan");
}

// A dynamic message shares the descriptor of the generated class but is not an object of it.
// Comparing descriptors would therefore not tell the two apart, and the planned road must be kept
// to the generated class. All four pairings of plan and payload are tried.
TEST(ReflectActionPlanTest, DynamicRecordsGoByName) {
  // Declared before dyn so that it is destroyed after it: messages made from a factory's
  // prototypes must not outlive the factory, which also owns the prototype.
  google::protobuf::DynamicMessageFactory factory;
  const Message* dynProto = factory.GetPrototype(TestAction::descriptor());
  std::unique_ptr<Message> dyn(dynProto->New());
  TestAction a;
  a.mutable_note()->set_text("x");
  a.set_ty(3);
  // The two classes share no typed setters, so the dynamic record is filled through the wire
  // format.
  ASSERT_TRUE(dyn->ParseFromString(a.SerializeAsString()));
  MethodTable funcs = ListMethod(TestAction::default_instance());
  ActionPlan generated(TestAction::default_instance(), funcs);
  ActionPlan dynamic(*dynProto, funcs);
  for (const Message* m : {static_cast<const Message*>(dyn.get()),
                           static_cast<const Message*>(&a)}) {
    ExpectPlanAgrees(generated, *m, funcs, m->GetTypeName() + " generated");
    ExpectPlanAgrees(dynamic, *m, funcs, m->GetTypeName() + " dynamic");
  }
  // Shows that the dynamic payload really decodes by name, so the agreement above is not that of
  // two failures.
  EXPECT_EQ(generated.Get(*dyn, funcs).name, "Note");
}

// The fixed seed makes each run see the same payloads, and the serialized bytes go into the
// failure text as hex so that a failing one can be rebuilt.
TEST(ReflectActionPlanTest, RandomPayloads) {
  MethodTable funcs = ListMethod(TestAction::default_instance());
  ActionPlan plan(TestAction::default_instance(), funcs);
  std::mt19937 rng(17);
  int decoded = 0;
  for (int i = 0; i < 3000; i++) {
    std::string bytes = testutil::RandomTestAction(rng).SerializeAsString();
    testutil::DamageSome(bytes, rng);
    TestAction b;
    // Damage can leave bytes that no longer parse. Those give no record to compare and are
    // skipped; damaged bytes that still parse are kept.
    if (!b.ParseFromString(bytes)) continue;
    decoded++;
    ExpectPlanAgrees(plan, b, funcs, testhex::Hex(bytes));
  }
  // Guards against a test that passes by skipping: more than half of the 3000 rounds must have
  // reached the comparison.
  EXPECT_GT(decoded, 1500);
}

// The typed road must answer what GetActionValue answers, to the pointer
// and the member index.
void ExpectTypedAgrees(const ActionPlan& plan, const Message& payload,
                       const MethodTable& funcs, const std::string& what) {
  ActionValue want = GetActionValue(payload, funcs);
  ActionValue got = plan.GetTyped(payload);
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_EQ(got.ty, want.ty) << what;
  EXPECT_EQ(got.value, want.value) << what;
  EXPECT_EQ(got.err, want.err) << what;
  // The index is compared with plan.Get because GetActionValue leaves it at -1. For this to mean
  // anything, funcs must be the very table the plan was built from; with another one Get would go
  // by name and report -1 as well.
  EXPECT_EQ(got.member, plan.Get(payload, funcs).member) << what;
}

using AllGetters =
    internal::TypedAccess<TestAction, &TestAction::note, &TestAction::deposit,
                          &TestAction::withdraw>;
using OneGetter = internal::TypedAccess<TestAction, &TestAction::withdraw>;
using NoGetters = internal::TypedAccess<TestAction>;

// The accesses differ in how many getters they bring. With OneGetter only withdraw is read through
// its generated accessor, and note and deposit fall back to reflection; with NoGetters every
// record does. The answers may not depend on that.
TEST(ReflectActionPlanTest, TypedAgreesWithTheWayByName) {
  MethodTable funcs = ListMethod(TestAction::default_instance());
  MethodTable noGetter;
  noGetter.Set(*funcs.Find("GetValue"));
  MethodTable crossed = funcs;
  crossed.Set(Method::Getter(
      "GetDeposit", TestAction::descriptor()->FindFieldByName("withdraw")));

  std::mt19937 rng(29);
  // Made once and shared, so every row is judged on the same 400 payloads.
  std::vector<TestAction> payloads(400);
  for (TestAction& a : payloads) a = testutil::RandomTestAction(rng);
  struct Case {
    const char* what;
    const PayloadAccess* access;
    const MethodTable* table;
  } cases[] = {
      {"every getter", &AllGetters::kAccess, &funcs},
      {"one getter", &OneGetter::kAccess, &funcs},
      {"no getters", &NoGetters::kAccess, &funcs},
      {"no Get<member>", &AllGetters::kAccess, &noGetter},
      {"accessor of another member", &AllGetters::kAccess, &crossed},
  };
  for (const auto& c : cases) {
    ActionPlan plan(TestAction::default_instance(), *c.table, c.access);
    // Typed reading is bound in the rows with a missing or crossed accessor too. What the plan
    // needs for it is the matching class and a "GetValue" that reads the oneof; a member without a
    // usable accessor only makes that member fail.
    ASSERT_TRUE(plan.typed()) << c.what;
    for (size_t i = 0; i < payloads.size(); i++) {
      ExpectTypedAgrees(plan, payloads[i], *c.table,
                        std::string(c.what) + " #" + std::to_string(i));
    }
  }
  // A deposit read through its generated getter.
  ActionPlan plan(TestAction::default_instance(), funcs, &AllGetters::kAccess);
  TestAction deposit;
  deposit.mutable_deposit()->set_amount(3);
  deposit.set_ty(1);
  ActionValue av = plan.GetTyped(deposit);
  ASSERT_FALSE(av.err);
  EXPECT_EQ(av.name, "Deposit");
  EXPECT_EQ(av.ty, 1);
  EXPECT_EQ(av.value, &deposit.deposit());
  // Index 0 is a real member, the first of the oneof. Code that uses the index must test for -1
  // and not for zero.
  EXPECT_EQ(av.member, 0);
}

// Each refusal lacks one condition: no access given, a "GetValue" that reads no oneof, a prototype
// of another class than the access's, and no plan at all. GetTyped reads through the bound access
// without a check of its own, so typed() has to be asked first.
TEST(ReflectActionPlanTest, TypedOnlyForItsOwnClassAndOneof) {
  MethodTable funcs = ListMethod(TestAction::default_instance());
  MethodTable plainGetValue = funcs;
  plainGetValue.Set(Method::Plain("GetValue"));
  MethodTable twoFuncs = ListMethod(exectest::TwoOneofs::default_instance());
  EXPECT_TRUE(
      ActionPlan(TestAction::default_instance(), funcs, &AllGetters::kAccess)
          .typed());
  EXPECT_FALSE(ActionPlan(TestAction::default_instance(), funcs).typed());
  EXPECT_FALSE(ActionPlan(TestAction::default_instance(), plainGetValue,
                          &AllGetters::kAccess)
                   .typed());
  EXPECT_FALSE(ActionPlan(exectest::TwoOneofs::default_instance(), twoFuncs,
                          &AllGetters::kAccess)
                   .typed());
  EXPECT_FALSE(ActionPlan().typed());
}

TEST(ReflectTableTest, TyAndAmountAccessors) {
  // Starts at a value that the record does not hold, so the check below shows that GetTy wrote the
  // result.
  int32_t ty = -1;
  TestAction a;
  a.set_ty(7);
  EXPECT_TRUE(GetTy(a, &ty));
  EXPECT_EQ(ty, 7);
  // Only an int32 ty counts.
  exectest::WideTy wide;
  wide.set_ty(7);
  ty = -1;
  EXPECT_FALSE(GetTy(wide, &ty));
  EXPECT_FALSE(GetTy(Note(), &ty));
  int64_t amount = -1;
  Deposit d;
  d.set_amount(9);
  EXPECT_TRUE(GetAmount(d, &amount));
  EXPECT_EQ(amount, 9);
  EXPECT_FALSE(GetAmount(Note(), &amount));
}

// Equality follows the type described and not the place it was taken from: records of different
// types differ, and a record differs from the wrapper of a member that holds it.
TEST(ReflectValueTypeTest, KindsAndIdentity) {
  const auto* d = TestAction::descriptor();
  ValueType rec = ValueType::Record(&Deposit::default_instance());
  ValueType wrap = ValueType::Wrapper(d->FindFieldByName("deposit"));
  ValueType scalar = ValueType::Scalar(d->FindFieldByName("plain"));
  EXPECT_EQ(rec, ValueType::Record(&Deposit::default_instance()));
  EXPECT_FALSE(rec == ValueType::Record(&Note::default_instance()));
  EXPECT_FALSE(rec == wrap);
  // A wrapper reports the record that owns the member, here TestAction, and not the Deposit record
  // inside the member.
  EXPECT_EQ(wrap.descriptor(), d);
  // Two int64 fields have one value type.
  EXPECT_EQ(scalar, ValueType::Scalar(
                        Deposit::descriptor()->FindFieldByName("amount")));
  EXPECT_FALSE(scalar == ValueType::Scalar(d->FindFieldByName("ty")));
  auto fresh = rec.NewRecord();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetDescriptor(), Deposit::descriptor());
  // Only a record type can make a new record. Wrappers and scalars answer null, so callers must
  // check the result.
  EXPECT_EQ(wrap.NewRecord(), nullptr);
  EXPECT_EQ(scalar.NewRecord(), nullptr);
  EXPECT_EQ(ValueType().Name(), "<nil>");
}

// ---- Handler tables ----

class OtherReceiver : public MethodReceiver {};

// A contract driver with handlers of every kind.
class TestDriver : public MethodReceiver {
 public:
  // The entries keep pointers to member functions and not the driver that lists them, which is why
  // this can be const and why each call must be given a receiver.
  void ListMethods(MethodTable& t) const override {
    QUARNEL_EXEC(t, TestDriver, Deposit);
    QUARNEL_EXEC_LOCAL(t, TestDriver, Deposit);
    QUARNEL_EXEC_DEL_LOCAL(t, TestDriver, Deposit);
    QUARNEL_QUERY(t, TestDriver, Echo);
    QUARNEL_QUERY(t, TestDriver, Nothing);
  }

  // The receipt's ty is the sum of amount and index, so a single number shows that both arguments
  // arrived: amount 5 and index 2 give 7. The counter shows whether the body ran at all.
  Result<std::unique_ptr<pb::Receipt>> Exec_Deposit(const Deposit& d,
                                                    const pb::Transaction& tx,
                                                    int index) {
    calls++;
    auto r = std::make_unique<pb::Receipt>();
    r->set_ty(static_cast<int32_t>(d.amount()) + index);
    return {std::move(r), nullptr};
  }
  Result<std::unique_ptr<pb::LocalDBSet>> ExecLocal_Deposit(
      const Deposit& d, const pb::Transaction& tx,
      const pb::ReceiptData* receipt, int index) {
    auto set = std::make_unique<pb::LocalDBSet>();
    // Makes a missing receipt visible to the caller: -1 stands for a null pointer, otherwise the
    // receipt's own ty is echoed.
    set->set_txid(receipt == nullptr ? -1 : receipt->ty());
    return {std::move(set), nullptr};
  }
  Result<std::unique_ptr<pb::LocalDBSet>> ExecDelLocal_Deposit(
      const Deposit& d, const pb::Transaction& tx,
      const pb::ReceiptData* receipt, int index) {
    return {nullptr, config::ErrNotFound};
  }
  Result<std::unique_ptr<Note>> Query_Echo(const Note& n) {
    auto out = std::make_unique<Note>();
    out->set_text(n.text() + "!");
    return {std::move(out), nullptr};
  }
  // Answers neither a record nor an error, the case that CallQueryFunc turns into
  // ErrActionNotSupport.
  Result<std::unique_ptr<Note>> Query_Nothing(const Deposit&) {
    return {nullptr, nullptr};
  }

  int calls = 0;
};

TEST(ReflectHandlerTest, TypedCalls) {
  TestDriver driver;
  MethodTable t = ListMethod(driver);
  // The order is by character code, where capital letters come before the underscore. That is why
  // "ExecDelLocal_" and "ExecLocal_" precede "Exec_".
  EXPECT_EQ(t.Names(), (std::vector<std::string>{
                           "ExecDelLocal_Deposit", "ExecLocal_Deposit",
                           "Exec_Deposit", "Query_Echo", "Query_Nothing"}));
  const Method* exec = t.Find("Exec_Deposit");
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(exec->kind(), Method::Kind::kExec);
  EXPECT_EQ(exec->record_type(), Deposit::descriptor());
  Deposit d;
  d.set_amount(5);
  auto [receipt, err] = exec->CallExec(driver, d, pb::Transaction(), 2);
  ASSERT_FALSE(err);
  EXPECT_EQ(receipt->ty(), 7);
  EXPECT_EQ(driver.calls, 1);

  pb::ReceiptData data;
  data.set_ty(2);
  EXPECT_EQ(t.Find("ExecLocal_Deposit")
                ->CallLocal(driver, d, pb::Transaction(), &data, 0)
                .value->txid(),
            2);
  EXPECT_EQ(t.Find("ExecLocal_Deposit")
                ->CallLocal(driver, d, pb::Transaction(), nullptr, 0)
                .value->txid(),
            -1);
  EXPECT_EQ(t.Find("ExecDelLocal_Deposit")
                ->CallLocal(driver, d, pb::Transaction(), nullptr, 0)
                .err,
            config::ErrNotFound);
}

TEST(ReflectHandlerTest, CallsThatCannotBeMadeStop) {
  TestDriver driver;
  OtherReceiver other;
  MethodTable t = ListMethod(driver);
  const Method* exec = t.Find("Exec_Deposit");
  // The thunk checks the receiver and then the record before it calls the handler. The message
  // names the entry, the record given and the record taken.
  EXPECT_EQ(
      StopOf(
          [&] { (void)exec->CallExec(driver, Note(), pb::Transaction(), 0); }),
      "Exec_Deposit: record exectest.Note where exectest.Deposit is taken");
  EXPECT_EQ(StopOf([&] {
              (void)exec->CallExec(other, Deposit(), pb::Transaction(), 0);
            }),
            "Exec_Deposit: called on an object of another class");
  // The record would fit the handler here. It is the kind of entry that is wrong: an Exec entry
  // holds nothing that a query call could run.
  EXPECT_EQ(StopOf([&] { (void)exec->CallQuery(driver, Deposit()); }),
            "Exec_Deposit: not a Query handler");
  // No attempt reached the handler's body, so a refused call leaves the driver's state as it was.
  EXPECT_EQ(driver.calls, 0);
}

// A handler written as a function that takes its driver first.
Result<std::unique_ptr<pb::Receipt>> ExecWithdrawOf(TestDriver& d,
                                                    const Withdraw& w,
                                                    const pb::Transaction& tx,
                                                    int index) {
  d.calls++;
  auto r = std::make_unique<pb::Receipt>();
  // Amount times ten plus index keeps the two apart in one number: amount 3 and index 4 give 34.
  r->set_ty(static_cast<int32_t>(w.amount() * 10) + index);
  return {std::move(r), nullptr};
}

TEST(ReflectHandlerTest, FunctionHandlers) {
  TestDriver driver;
  OtherReceiver other;
  MethodTable t;
  // Driver and record type are both deduced from the function's signature, so a free function gets
  // the same checks as a member function.
  t.AddExec("Withdraw", &ExecWithdrawOf);
  // Entries copied into other tables or under other names call the same.
  MethodTable joined = ListMethod(driver);
  joined.Merge(t);
  // A copy that carries the kept function pointer with it, so it works without the table. Only the
  // name differs, and that is the name its stop messages would use.
  const Method renamed = t.Find("Exec_Withdraw")->WithName("Exec_Other");
  Withdraw w;
  w.set_amount(3);
  for (const Method* m :
       {t.Find("Exec_Withdraw"), joined.Find("Exec_Withdraw"), &renamed}) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind(), Method::Kind::kExec);
    EXPECT_EQ(m->record_type(), Withdraw::descriptor());
    auto [receipt, err] = m->CallExec(driver, w, pb::Transaction(), 4);
    ASSERT_FALSE(err);
    EXPECT_EQ(receipt->ty(), 34);
  }
  EXPECT_EQ(driver.calls, 3);
  const Method* exec = t.Find("Exec_Withdraw");
  EXPECT_EQ(StopOf([&] {
              (void)exec->CallExec(driver, Deposit(), pb::Transaction(), 0);
            }),
            "Exec_Withdraw: record exectest.Deposit where exectest.Withdraw "
            "is taken");
  EXPECT_EQ(
      StopOf([&] { (void)exec->CallExec(other, w, pb::Transaction(), 0); }),
      "Exec_Withdraw: called on an object of another class");
  // An Exec entry has only its Exec thunk set, so CallLocal finds none and falls through to the
  // path that stops.
  EXPECT_EQ(StopOf([&] {
              (void)exec->CallLocal(driver, w, pb::Transaction(), nullptr, 0);
            }),
            "Exec_Withdraw: not a local step handler");
  // A local step handler is no Exec handler either.
  EXPECT_EQ(StopOf([&] {
              (void)joined.Find("ExecLocal_Deposit")
                  ->CallExec(driver, Deposit(), pb::Transaction(), 0);
            }),
            "ExecLocal_Deposit: not a Exec handler");
  // Still the three calls made in the loop; none of the refused ones ran the handler.
  EXPECT_EQ(driver.calls, 3);
}

// A contract's driver may derive from the class that listed the handler.
class DerivedDriver : public TestDriver {};

TEST(ReflectHandlerTest, ReceiverAndRecordClasses) {
  // The exact class comparison in ReceiverAs fails for this object, since its class is
  // DerivedDriver and the handler's is TestDriver. The dynamic_cast that follows accepts it,
  // because the handler's class is a base.
  DerivedDriver derived;
  MethodTable t = ListMethod(derived);
  const Method* exec = t.Find("Exec_Deposit");
  Deposit d;
  d.set_amount(4);
  auto [receipt, err] = exec->CallExec(derived, d, pb::Transaction(), 1);
  ASSERT_FALSE(err);
  EXPECT_EQ(receipt->ty(), 5);
  EXPECT_EQ(derived.calls, 1);
  // A record of the handler's type that is not of its class stops, as it
  // always did.
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<Message> dyn(
      factory.GetPrototype(Deposit::descriptor())->New());
  // Both names in the message are equal because they come from descriptors, which the dynamic
  // record shares. The refusal rests on the C++ class: the handler takes a reference to the
  // generated Deposit, and a dynamic message is not one.
  EXPECT_EQ(
      StopOf(
          [&] { (void)exec->CallExec(derived, *dyn, pb::Transaction(), 0); }),
      "Exec_Deposit: record exectest.Deposit where exectest.Deposit is taken");
  EXPECT_EQ(derived.calls, 1);
}

// The three ways to file an entry treat a taken name differently. Add stops, which catches a
// handler registered twice; Set and Merge overwrite without a word, so the order of merges decides
// which entry remains.
TEST(ReflectHandlerTest, DuplicateNamesStop) {
  MethodTable t;
  QUARNEL_EXEC(t, TestDriver, Deposit);
  EXPECT_EQ(StopOf([&] { QUARNEL_EXEC(t, TestDriver, Deposit); }),
            "duplicate method Exec_Deposit");
  // Set replaces, Merge lets the other table win.
  t.Set(Method::Plain("Exec_Deposit"));
  EXPECT_EQ(t.Find("Exec_Deposit")->kind(), Method::Kind::kPlain);
  MethodTable u;
  QUARNEL_EXEC(u, TestDriver, Deposit);
  t.Merge(u);
  EXPECT_EQ(t.Find("Exec_Deposit")->kind(), Method::Kind::kExec);
}

TEST(ReflectHandlerTest, QueryTablesAndCalls) {
  TestDriver driver;
  MethodTable t = ListMethod(driver);
  t.Set(Method::Plain("Query_Plain"));  // of another shape: skipped
  // Adds accessors whose names lack the prefix, so the result below also shows that they are left
  // out.
  t.Merge(ListMethod(TestAction::default_instance()));
  QueryTypes q = BuildQueryType("Query_", t);
  EXPECT_EQ(q.funcs.Names(), (std::vector<std::string>{"Echo", "Nothing"}));
  ASSERT_EQ(q.types.size(), 2u);
  // The prototype is the class's default instance itself, so it can be compared by address and
  // nobody has to free it.
  EXPECT_EQ(q.types.at("Echo"), &Note::default_instance());
  EXPECT_EQ(q.types.at("Nothing"), &Deposit::default_instance());

  Note n;
  n.set_text("hi");
  auto [reply, err] = CallQueryFunc(driver, *q.funcs.Find("Echo"), n);
  ASSERT_FALSE(err);
  // The reply comes back as a plain Message. The cast holds because Query_Echo answers a Note.
  EXPECT_EQ(static_cast<const Note&>(*reply).text(), "hi!");
  EXPECT_EQ(CallQueryFunc(driver, *t.Find("Query_Nothing"), Deposit()).err,
            config::ErrActionNotSupport);
  EXPECT_EQ(CallQueryFunc(driver, *t.Find("GetValue"), Deposit()).err,
            config::ErrMethodNotFound);
  // A parameter of another type stops, as nothing catches it here.
  EXPECT_NE(StopOf([&] {
              (void)CallQueryFunc(driver, *t.Find("Query_Echo"), Deposit());
            }),
            "<no stop>");
}

// A dispatched call finds its handler through the type's planned table;
// every answer must be the look-up by name, to the entry.
TEST(ReflectHandlerTest, PlannedHandlersAgreeWithTheWayByName) {
  // The type starts without the driver's handlers. InitFuncList has to run before the look-ups
  // below, because it fills the table that FindHandler plans for.
  auto type = NewTestType();
  TestDriver driver;
  type->InitFuncList(ListMethod(driver));

  std::vector<std::pair<std::string, PayloadValue>> values;
  TestAction deposit;
  deposit.mutable_deposit()->set_amount(5);
  deposit.set_ty(1);
  TestAction withdraw;
  withdraw.mutable_withdraw()->set_amount(1);
  withdraw.set_ty(2);
  TestAction note;
  note.mutable_note()->set_text("n");
  note.set_ty(3);
  for (const TestAction* a : {&deposit, &withdraw, &note}) {
    PayloadValue pv = type->DecodePayloadValue(testutil::TxOf(*a));
    ASSERT_FALSE(pv.err);
    // An index of 0 or more proves that the payload went through the plan. Without this the test
    // could pass while only the way by name was used.
    ASSERT_GE(pv.member, 0) << "decoded through the plan";
    values.emplace_back("decoded " + pv.name, std::move(pv));
  }
  // Builds a value with a chosen name and index and no record, to put pairs before FindHandler
  // that decoding would not produce.
  const auto made = [](std::string name, int member) {
    PayloadValue pv;
    pv.name = std::move(name);
    pv.member = member;
    return pv;
  };
  values.emplace_back("by name", made("Deposit", -1));
  // The index is only a shortcut and the name decides. Index 1 belongs to another member than
  // deposit, so trusting it would return that member's handler.
  values.emplace_back("index of another member", made("Deposit", 1));
  values.emplace_back("index past the oneof", made("Deposit", 99));
  values.emplace_back("empty name", made("", 0));
  values.emplace_back("unknown action", made("Missing", -1));

  // Holds equal entries at other addresses. FindHandler must answer with an entry of the table it
  // was given, never with the like-named one in the type's own table.
  const MethodTable copy = type->GetExecFuncMap();
  const MethodTable* tables[] = {&type->GetExecFuncMap(), &copy};
  const std::string prefixes[] = {"Exec_",  "ExecLocal_", "ExecDelLocal_",
                                  "Query_", "Get",        ""};
  const auto check = [&](const std::string& stage) {
    for (const MethodTable* t : tables) {
      for (const std::string& p : prefixes) {
        for (const auto& [what, pv] : values) {
          // Method pointers are compared, so an equal entry from the wrong table fails as surely
          // as a wrong one.
          EXPECT_EQ(type->FindHandler(*t, p, pv), t->Find(p + pv.name))
              << stage << ": " << p << " " << what
              << (t == &copy ? " (copy)" : "");
        }
      }
    }
  };
  check("all handlers");
  // Without this every comparison could be between two nulls.
  EXPECT_NE(
      type->FindHandler(type->GetExecFuncMap(), "ExecLocal_", values[0].second),
      nullptr);

  // New handlers replace the planned ones.
  MethodTable fewer;
  fewer.AddExec("Deposit", &TestDriver::Exec_Deposit);
  // The plan must be rebuilt together with the table. The copy still lists ExecLocal_Deposit, so
  // the same check now expects an entry from the copy and null from the type's own table.
  type->InitFuncList(std::move(fewer));
  check("fewer handlers");
  EXPECT_EQ(
      type->FindHandler(type->GetExecFuncMap(), "ExecLocal_", values[0].second),
      nullptr);
}

// A dispatched call's decoding and handler look-up in one step must answer
// as the two steps apart do, for every kind of type, table and payload.
TEST(ReflectHandlerTest, DecodeHandlerAgreesWithItsSteps) {
  TestDriver driver;
  // One type reads payloads through reflection and the other through generated accessors; both
  // must agree with their own separate steps.
  std::vector<std::pair<std::string, std::shared_ptr<ExecTypeBase>>> types = {
      {"reflected", NewTestType()}, {"typed", testutil::NewTypedTestType()}};
  std::vector<std::pair<std::string, pb::Transaction>> txs;
  const auto action = [](int ty, auto set) {
    TestAction a;
    set(a);
    a.set_ty(ty);
    return testutil::TxOf(a);
  };
  txs.emplace_back("deposit", action(1, [](TestAction& a) {
                     a.mutable_deposit()->set_amount(5);
                   }));
  txs.emplace_back("withdraw", action(2, [](TestAction& a) {
                     a.mutable_withdraw()->set_amount(1);
                   }));
  txs.emplace_back("note", action(3, [](TestAction& a) {
                     a.mutable_note()->set_text("n");
                   }));
  // Here ty is 2 while the set member is deposit, whose usual number is 1. The combined step must
  // treat the mismatch, logging included, just as the separate steps do.
  txs.emplace_back("deposit of another number", action(2, [](TestAction& a) {
                     a.mutable_deposit()->set_amount(5);
                   }));
  txs.emplace_back("no member", action(1, [](TestAction&) {}));
  pb::Transaction bad;
  bad.set_payload("\xff\xff");
  txs.emplace_back("undecodable", bad);

  const std::string prefixes[] = {"Exec_", "ExecLocal_", "ExecDelLocal_",
                                  "Query_", ""};
  for (auto& [kind, type] : types) {
    type->InitFuncList(ListMethod(driver));
    const MethodTable copy = type->GetExecFuncMap();
    for (const MethodTable* t : {&type->GetExecFuncMap(), &copy}) {
      for (const std::string& p : prefixes) {
        for (const auto& [what, tx] : txs) {
          const std::string where =
              kind + " " + p + " " + what + (t == &copy ? " (copy)" : "");
          Logs oneLogs;
          ActionCall call = type->DecodeHandler(tx, *t, p);
          // Copied out before the separate steps run, so that their log entries cannot mix with
          // those of the combined step.
          const auto one = oneLogs.All();
          Logs twoLogs;
          PayloadValue pv = type->DecodePayloadValue(tx);
          // A failed decoding leads to no look-up, so the combined step must give a null method
          // along with the error.
          const Method* m = pv.err ? nullptr : type->FindHandler(*t, p, pv);
          const auto two = twoLogs.All();
          EXPECT_EQ(call.err, pv.err) << where;
          EXPECT_EQ(call.method, m) << where;
          // An assertion that ends the test, because the comparisons below dereference both values
          // once one of them is known to be set.
          ASSERT_EQ(call.value == nullptr, pv.value == nullptr) << where;
          if (call.value != nullptr) {
            // The payload was decoded twice, so the two records are separate objects. They are
            // compared by type and serialized content, not by address.
            EXPECT_EQ(call.value->GetDescriptor(), pv.value->GetDescriptor())
                << where;
            EXPECT_EQ(call.value->SerializeAsString(),
                      pv.value->SerializeAsString())
                << where;
          }
          // The sizes must match before the loop, since it indexes both lists by the length of the
          // first.
          ASSERT_EQ(one.size(), two.size()) << where;
          for (size_t i = 0; i < one.size(); i++) {
            EXPECT_EQ(one[i].msg, two[i].msg) << where;
            EXPECT_EQ(one[i].pairs, two[i].pairs) << where;
          }
        }
      }
    }
  }
  // The planned road finds the handler the type lists.
  auto typed = testutil::NewTypedTestType();
  typed->InitFuncList(ListMethod(driver));
  ActionCall call =
      typed->DecodeHandler(txs[0].second, typed->GetExecFuncMap(), "Exec_");
  ASSERT_FALSE(call.err);
  EXPECT_EQ(call.method, typed->GetExecFuncMap().Find("Exec_Deposit"));
  EXPECT_EQ(static_cast<const Deposit&>(*call.value).amount(), 5);
}

TEST(ReflectHandlerTest, InitFuncListJoinsHandlersAndAccessors) {
  auto type = NewTestType();
  TestDriver driver;
  MethodTable funcs = ListMethod(driver);
  // A driver entry named like a payload accessor loses to the accessor.
  funcs.Set(Method::Plain("GetValue"));
  type->InitFuncList(std::move(funcs));
  const MethodTable& exec = type->GetExecFuncMap();
  EXPECT_EQ(exec.Find("GetValue")->kind(), Method::Kind::kOneofGetter);
  EXPECT_EQ(exec.Find("Exec_Deposit")->kind(), Method::Kind::kExec);
  EXPECT_TRUE(exec.Has("GetTy"));
  // Five handlers come from the driver. Its "GetValue" adds nothing to the count, because that
  // name is already among the accessors.
  EXPECT_EQ(exec.size(), 5 + type->GetFuncMap().size());

  // Queries: by name without the prefix.
  auto [param, err] = type->CreateQuery("Echo", std::nullopt);
  ASSERT_FALSE(err);
  EXPECT_EQ(param->GetDescriptor(), Note::descriptor());
  EXPECT_EQ(static_cast<const Note&>(*param).text(), "");
  auto [param2, err2] = type->CreateQuery("Echo", R"({"text":"hi"})");
  ASSERT_FALSE(err2);
  EXPECT_EQ(static_cast<const Note&>(*param2).text(), "hi");
  // Queries are filed without their prefix, so the full handler name is as unknown as a misspelt
  // one.
  EXPECT_EQ(type->CreateQuery("Query_Echo", std::nullopt).err,
            config::ErrActionNotSupport);
  EXPECT_EQ(type->CreateQuery("Missing", "{}").err,
            config::ErrActionNotSupport);
  auto [bad, err3] = type->CreateQuery("Echo", R"({"text":)");
  EXPECT_TRUE(err3);
  // A known query with broken JSON must give a different error from an unknown query, so that a
  // caller can tell the two apart.
  EXPECT_NE(err3, config::ErrActionNotSupport);
  EXPECT_TRUE(type->CreateQuery("Echo", "").err);

  Note n;
  n.set_text("a<b");
  auto [json, err4] = type->QueryToJSON("Echo", &n);
  ASSERT_FALSE(err4);
  // The "<" comes out as an escape sequence and not as itself; whoever compares or stores this
  // JSON must expect that form.
  EXPECT_EQ(json, R"({"text":"a\u003cb"})");
  EXPECT_EQ(type->QueryToJSON("Missing", &n).err, config::ErrActionNotSupport);
}

// Handlers that each fit the actions badly or loosely. They are only registered and never called
// by the tests, so their bodies answer nothing.
class MisspeltDriver : public MethodReceiver {
 public:
  Result<std::unique_ptr<pb::Receipt>> Exec_Depost(const Deposit&,
                                                   const pb::Transaction&,
                                                   int) {
    return {nullptr, nullptr};
  }
  // The name fits the deposit action but the record is a Note. The adder accepts this, since it
  // only deduces the type; the mismatch shows when the table is bound to an executor type.
  Result<std::unique_ptr<pb::Receipt>> Exec_Deposit(const Note&,
                                                    const pb::Transaction&,
                                                    int) {
    return {nullptr, nullptr};
  }
  Result<std::unique_ptr<pb::LocalDBSet>> ExecLocal_Deposit(
      const Note&, const pb::Transaction&, const pb::ReceiptData*, int) {
    return {nullptr, nullptr};
  }
  Result<std::unique_ptr<pb::Receipt>> Exec_Note(const Message&,
                                                 const pb::Transaction&, int) {
    return {nullptr, nullptr};
  }
};

// InitFuncList compares each handler with the type's actions, by name and by record type, so a
// slip in a driver stops the program at binding and not at the first transaction.
TEST(ReflectHandlerTest, HandlersMustFitTheActions) {
  auto type = NewTestType();
  MethodTable misspelt;
  QUARNEL_EXEC(misspelt, MisspeltDriver, Depost);
  EXPECT_EQ(StopOf([&] { type->InitFuncList(misspelt); }),
            "no action for handler Exec_Depost");
  MethodTable wrongRecord;
  QUARNEL_EXEC(wrongRecord, MisspeltDriver, Deposit);
  EXPECT_EQ(StopOf([&] { type->InitFuncList(wrongRecord); }),
            "handler record type mismatch Exec_Deposit");
  MethodTable wrongLocal;
  QUARNEL_EXEC_LOCAL(wrongLocal, MisspeltDriver, Deposit);
  EXPECT_EQ(StopOf([&] { type->InitFuncList(wrongLocal); }),
            "handler record type mismatch ExecLocal_Deposit");
  // A handler that takes any record fits every action.
  MethodTable anyRecord;
  QUARNEL_EXEC(anyRecord, MisspeltDriver, Note);
  // The same type was refused three tables before this one, and it can still be bound.
  EXPECT_EQ(StopOf([&] { type->InitFuncList(anyRecord); }), "<no stop>");
  // Null is how an entry says that it takes any record, so code that compares record types must
  // allow for it.
  EXPECT_EQ(type->GetExecFuncMap().Find("Exec_Note")->record_type(), nullptr);
}

}  // namespace
}  // namespace quarnel::types
