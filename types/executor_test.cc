/*
 * Checks executor types from registration and binding through decoding to amounts, assets and
 * receivers. Most tests bind a small table-driven type to itself, wrap an encoded action in a
 * transaction and compare the answer with the expected name, record or error. Expected stops are
 * caught as text by StopOf, and log lines are collected by a Logs object that has to exist before
 * the call it watches. Registered names are shared by the whole process, so each registration uses
 * a name of its own, and the fixtures register once per suite. The typed tests run the same
 * payloads through a reflected and a typed type and demand equal outcomes.
 */
#include "types/executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "account.pb.h"
#include "common/address/address.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/executor_test_util.h"

namespace quarnel::types {
namespace {

using exectest::Deposit;
using exectest::Note;
using exectest::TestAction;
using testutil::Logs;
using testutil::NewTestType;
using testutil::StopOf;
using testutil::TableType;
using testutil::TxOf;

// Binds the type to itself without registering it, so many tests can build one without their names
// colliding. SetChild gets a bare pointer, so the object does not keep itself alive; the caller's
// pointer does.
std::shared_ptr<TableType> Bound(const Message* payload, TypeMap types,
                                 LogMap logs = {}) {
  auto t =
      std::make_shared<TableType>(payload, std::move(types), std::move(logs));
  t->SetChild(t.get());
  return t;
}

// The number is a parameter of its own, so a test can make it disagree with the member that is
// set.
TestAction DepositAction(int64_t amount, int32_t ty) {
  TestAction a;
  a.mutable_deposit()->set_amount(amount);
  a.mutable_deposit()->set_to("receiver");
  a.set_ty(ty);
  return a;
}

// ---- Registry ----

TEST(ExecutorRegistryTest, RegistrationStops) {
  // SetChild is left out on purpose: the registry must refuse a type in this state.
  auto unbound = std::make_shared<TableType>(&TestAction::default_instance(),
                                             testutil::TestActions());
  EXPECT_EQ(StopOf([&] { RegistorExecutor("unbound", unbound); }),
            "exec unbound executorType child is nil");
  // A null type is refused with the same text as an unbound one.
  EXPECT_EQ(StopOf([&] { RegistorExecutor("nulltype", nullptr); }),
            "exec nulltype executorType child is nil");
  // A refused registration leaves no entry behind.
  EXPECT_EQ(LoadExecutorType("unbound"), nullptr);

  auto t = NewTestType();
  RegistorExecutor("duptest", t);
  EXPECT_EQ(StopOf([&] { RegistorExecutor("duptest", NewTestType()); }),
            "DupExecutorType");
  // The second registration stopped, and the first type is still the one found.
  EXPECT_EQ(LoadExecutorType("duptest"), t.get());
}

TEST(ExecutorRegistryTest, LoadByRealName) {
  auto t = NewTestType();
  RegistorExecutor("realtest", t);
  EXPECT_EQ(LoadExecutorType("realtest"), t.get());
  // In the "user." form the part after it names the executor, and whatever follows the next dot is
  // ignored.
  EXPECT_EQ(LoadExecutorType("user.realtest.x"), t.get());
  EXPECT_EQ(LoadExecutorType("user.realtest"), t.get());
  // The parallel chain's "user.p.game." prefix is taken off first, and the rest is resolved as on
  // a main chain. The next line needs both steps.
  EXPECT_EQ(LoadExecutorType("user.p.game.realtest"), t.get());
  EXPECT_EQ(LoadExecutorType("user.p.game.user.realtest.0x1"), t.get());
  EXPECT_EQ(LoadExecutorType(""), nullptr);
  // The match is exact: neither a shortened name nor another case finds the type.
  EXPECT_EQ(LoadExecutorType("realtes"), nullptr);
  EXPECT_EQ(LoadExecutorType("Realtest"), nullptr);
}

// ---- Receipt logs ----

class LogTypeTest : public ::testing::Test {
 protected:
  // Runs once for the suite; registering "logtest" before each test would stop as a duplicate. The
  // first entry reuses a system log number to show which table wins, and the last has no record
  // type.
  static void SetUpTestSuite() {
    auto t = Bound(
        &TestAction::default_instance(), testutil::TestActions(),
        {{config::TyLogTransfer, {&Note::default_instance(), "TyNoteLog"}},
         {100, {&Deposit::default_instance(), "TyDepositLog"}},
         {101, {nullptr, "TyRawLog"}}});
    RegistorExecutor("logtest", t);
  }
};

TEST_F(LogTypeTest, SystemTableAndReserved) {
  auto transfer = LoadLog("", config::TyLogTransfer);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(transfer->Name(), "LogTransfer");
  // An executor without a type of its own reads the system table.
  ASSERT_NE(LoadLog("coins", config::TyLogTransfer), nullptr);
  EXPECT_EQ(LoadLog("coins", config::TyLogTransfer)->Name(), "LogTransfer");

  // Neither the reserved numbers nor one in no table yields a log type. DecodeLog does not fail on
  // them, as the loop below shows, but hands back the bytes untouched, even when they are not
  // UTF-8.
  EXPECT_EQ(LoadLog("", config::TyLogGenesis), nullptr);
  EXPECT_EQ(LoadLog("", config::TyLogReserved), nullptr);
  EXPECT_EQ(LoadLog("logtest", 9999), nullptr);

  for (int64_t ty :
       {config::TyLogGenesis, config::TyLogReserved, int64_t{9999}}) {
    auto [value, err] = DecodeLog("", ty, "raw\xff bytes");
    ASSERT_FALSE(err) << ty;
    ASSERT_TRUE(std::holds_alternative<std::string>(value));
    EXPECT_EQ(std::get<std::string>(value), "raw\xff bytes");
  }
}

// The length is given explicitly because the text ends in a zero byte, which a plain literal
// conversion would cut off. The three names cover no executor, one with its own table and one
// without.
TEST_F(LogTypeTest, LogErrGivesTextWhateverItHolds) {
  for (std::string_view execer : {"", "logtest", "coins"}) {
    auto [value, err] =
        DecodeLog(execer, config::TyLogErr, std::string("\x0a\xff\x00", 3));
    ASSERT_FALSE(err);
    EXPECT_EQ(std::get<std::string>(value), std::string("\x0a\xff\x00", 3));
  }
  auto log = LoadLog("", config::TyLogErr);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Name(), "LogErr");
  auto [json, err] = log->JSON("a<b");
  ASSERT_FALSE(err);
  // The JSON text escapes '<' as a six-character sequence; the next line shows the same for '>'
  // and '&', and the short forms for the quote and the newline.
  EXPECT_EQ(json, "\"a\\u003cb\"");
  EXPECT_EQ(log->JSON("x>&\"\n").value, "\"x\\u003e\\u0026\\\"\\n\"");
}

TEST_F(LogTypeTest, ContractEntryWinsOverSystemEntry) {
  auto own = LoadLog("logtest", config::TyLogTransfer);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Name(), "TyNoteLog");
  // Resolution goes through the real executor name.
  ASSERT_NE(LoadLog("user.logtest.x", 100), nullptr);
  EXPECT_EQ(LoadLog("user.logtest.x", 100)->Name(), "TyDepositLog");
  // Numbers the contract does not list fall back to the system table.
  ASSERT_NE(LoadLog("logtest", config::TyLogFee), nullptr);
  EXPECT_EQ(LoadLog("logtest", config::TyLogFee)->Name(), "LogFee");

  Note note;
  // The number is the system's transfer log, but the bytes are a Note. That they come back as a
  // Note shows the contract's entry also decides the decoding, not just the name.
  note.set_text("hello");
  auto [value, err] =
      DecodeLog("logtest", config::TyLogTransfer, codec::Encode(note).value);
  ASSERT_FALSE(err);
  const auto& rec = std::get<std::unique_ptr<Message>>(value);
  ASSERT_NE(rec, nullptr);
  // An assertion, not an expectation: the static cast below is unchecked and must not be reached
  // with another record.
  ASSERT_EQ(rec->GetDescriptor(), Note::descriptor());
  EXPECT_EQ(static_cast<const Note&>(*rec).text(), "hello");
}

TEST_F(LogTypeTest, SystemRecordDecodes) {
  pb::ReceiptAccountTransfer r;
  // The empty executor name leads to the system table, so the same number now decodes to the
  // account record.
  r.mutable_prev()->set_balance(10);
  r.mutable_current()->set_balance(7);
  auto [value, err] =
      DecodeLog("", config::TyLogTransfer, codec::Encode(r).value);
  ASSERT_FALSE(err);
  const auto& rec = std::get<std::unique_ptr<Message>>(value);
  ASSERT_EQ(rec->GetDescriptor(), pb::ReceiptAccountTransfer::descriptor());
  EXPECT_TRUE(codec::Equal(rec.get(), &r));
}

TEST_F(LogTypeTest, DecodeFailures) {
  // A table entry without a record type.
  auto [v1, err1] = DecodeLog("logtest", 101, "");
  // A listed number without a record type is an error, unlike an unlisted one, which gives its raw
  // bytes.
  EXPECT_EQ(err1, config::ErrDecode);
  // Bytes that do not decode: the decoder's own error.
  const std::string truncated(
      "\x12\x05"
      "ab",
      4);
  // The second byte announces five bytes but just two follow. The literal is written in two pieces
  // because "ab" would otherwise be read as more hex digits of the escape.
  auto [v2, err2] = DecodeLog("logtest", 100, truncated);
  ASSERT_TRUE(err2);
  EXPECT_NE(err2, config::ErrDecode);
  auto log = LoadLog("logtest", 100);
  ASSERT_NE(log, nullptr);
  // DecodeLog and the log type itself must report the same failure; the texts are compared because
  // the errors may be separate values.
  EXPECT_EQ(log->Decode(truncated).err.message(), err2.message());
  auto [json, err3] = log->JSON(truncated);
  EXPECT_TRUE(err3);
  EXPECT_EQ(json, "");
}

TEST_F(LogTypeTest, RecordJSONHasEveryField) {
  // "to" is left unset on purpose: the JSON must still show it, as an empty text. The 64-bit
  // amount is written as a quoted number.
  Deposit d;
  d.set_amount(5);
  auto log = LoadLog("logtest", 100);
  ASSERT_NE(log, nullptr);
  auto [json, err] = log->JSON(codec::Encode(d).value);
  ASSERT_FALSE(err);
  EXPECT_EQ(json, R"({"amount":"5","to":""})");
  auto [value, err2] = log->Decode(codec::Encode(d).value);
  ASSERT_FALSE(err2);
  EXPECT_EQ(std::get<std::unique_ptr<Message>>(value)->GetDescriptor(),
            Deposit::descriptor());
}

// ---- Binding ----

TEST(ExecTypeBindingTest, TablesOfThePayload) {
  auto t = NewTestType();
  const ValueTypeMap& vt = t->GetValueTypeMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : vt) keys.push_back(k);
  // Four members give eight entries, a plain one and a "Value_" one each. The map is walked in key
  // order, so "Value_Withdraw" comes before "Withdraw".
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "Deposit", "Note", "Plain", "Value_Deposit", "Value_Note",
                      "Value_Plain", "Value_Withdraw", "Withdraw"}));
  EXPECT_EQ(vt.at("Deposit").Name(), "exectest.Deposit");
  EXPECT_TRUE(vt.at("Deposit").IsRecord());
  EXPECT_EQ(vt.at("Value_Deposit").Name(), "exectest.TestAction_Deposit");
  EXPECT_EQ(vt.at("Value_Deposit").kind(), ValueType::Kind::kWrapper);
  // A scalar member is described by its type name and has no record, unlike "Deposit" above.
  EXPECT_EQ(vt.at("Plain").Name(), "int64");
  EXPECT_EQ(vt.at("Plain").kind(), ValueType::Kind::kScalar);

  const MethodTable& funcs = t->GetFuncMap();
  for (const char* name :
       {"GetValue", "GetTy", "GetDeposit", "GetWithdraw", "GetNote", "GetPlain",
        "Reset", "String", "ProtoMessage", "Descriptor"}) {
    EXPECT_TRUE(funcs.Has(name)) << name;
  }
  EXPECT_EQ(funcs.Find("GetValue")->kind(), Method::Kind::kOneofGetter);
  EXPECT_TRUE(t->GetExecFuncMap().empty());
  EXPECT_TRUE(t->GetRPCFuncMap().empty());
  EXPECT_EQ(t->GetChild(), t.get());
  EXPECT_EQ(t->GetName(), "typedriverbase");
}

// SetChild leaves early when there is no payload, so the action names are never compared with
// members and the binding does not stop.
TEST(ExecTypeBindingTest, NoPayloadLeavesTablesEmpty) {
  std::shared_ptr<TableType> t;
  // The object is assigned inside the lambda, so one call both proves that nothing stopped and
  // leaves the type for the checks below.
  EXPECT_EQ(StopOf([&] { t = Bound(nullptr, testutil::TestActions()); }),
            "<no stop>");
  EXPECT_TRUE(t->GetValueTypeMap().empty());
  EXPECT_TRUE(t->GetFuncMap().empty());
  auto [payload, err] = t->DecodePayload(TxOf(TestAction()));
  EXPECT_EQ(err, config::ErrActionNotSupport);
  EXPECT_EQ(payload, nullptr);
  EXPECT_EQ(t->DecodePayloadValue(TxOf(TestAction())).err,
            config::ErrActionNotSupport);
  // ActionName has no error to return, so a failed decoding shows up as this text.
  EXPECT_EQ(t->ActionName(TxOf(TestAction())), "unknown-err");
}

TEST(ExecTypeBindingTest, PayloadWithoutOneofChecksNoActions) {
  std::shared_ptr<TableType> t;
  EXPECT_EQ(
      StopOf([&] {
        // "Anything" matches no member, yet it binds: without a oneof there is nothing to check it
        // against.
        t = Bound(&exectest::NoOneof::default_instance(), {{"Anything", 1}});
      }),
      "<no stop>");
  EXPECT_TRUE(t->GetValueTypeMap().empty());
  EXPECT_TRUE(t->GetFuncMap().Has("GetTy"));
  // This accessor reads the oneof, so a payload without one does not have it.
  EXPECT_FALSE(t->GetFuncMap().Has("GetValue"));
}

TEST(ExecTypeBindingTest, Stops) {
  // The first two cases fail in the check of the action table, the last two already at the wrapper
  // names. These stop even with an empty action table, since the names are looked at first.
  struct Case {
    const Message* payload;
    TypeMap types;
    std::string want;
  } cases[] = {
      {&TestAction::default_instance(),
       {{"Deposit", 1}, {"Missing", 9}},
       "value type not found Missing"},
      // An action named in lower case has no member of that name.
      {&TestAction::default_instance(),
       {{"deposit", 1}},
       "value type not found deposit"},
      {&exectest::Bad_Action::default_instance(),
       {},
       "name create Bad_Action_Note"},
      {&exectest::DigitAction::default_instance(),
       {},
       "name create DigitAction_Note_1"},
  };
  for (const auto& c : cases) {
    // Binding happens inside the lambda, as the stop comes from SetChild and not from building the
    // type.
    EXPECT_EQ(StopOf([&] { Bound(c.payload, c.types); }), c.want);
  }
  // An action table that is a part of the members binds.
  EXPECT_EQ(StopOf([] {
              Bound(&TestAction::default_instance(), {{"Note", 3}});
            }),
            "<no stop>");
}

// A type with a fork table of its own.
class ForkType : public TableType {
 public:
  // An empty action table is enough here, since the binding check goes through the listed actions
  // and finds none to refuse.
  ForkType() : TableType(&TestAction::default_instance(), {}) {}
  config::Forks GetForks() const override {
    config::Forks f;
    f.SetFork("ForkTest", 100);
    return f;
  }
};

TEST(ExecTypeBindingTest, Forks) {
  auto t = NewTestType();
  EXPECT_TRUE(t->GetForks().GetAll().empty());
  {
    Logs logs;
    // Height -1 counts as past every fork, even one that no table lists. At height 0 the unknown
    // name gives false and an error in the log.
    EXPECT_TRUE(t->IsFork(-1, "Anything"));
    EXPECT_FALSE(t->IsFork(0, "Enable"));
    EXPECT_TRUE(logs.HasError("get fork key not exisit -> Enable"));
  }
  auto f = std::make_shared<ForkType>();
  // SetChild copies the child's fork table, so the table has to be complete by now; a later change
  // in GetForks would not be seen.
  f->SetChild(f.get());
  // The fork height itself belongs to the fork: 99 is before it, 100 is in it.
  EXPECT_FALSE(f->IsFork(99, "ForkTest"));
  EXPECT_TRUE(f->IsFork(100, "ForkTest"));
}

TEST(ExecTypeBindingTest, ConfigAndCrypto) {
  auto t = NewTestType();
  EXPECT_EQ(t->GetConfig(), nullptr);
  auto cfg = config::NewQuarnelConfig("Title=\"local\"\n");
  t->SetConfig(cfg);
  EXPECT_EQ(t->GetConfig(), cfg);
  EXPECT_EQ(t->GetCryptoDriver(1).err, config::ErrNotSupport);
  // The value is checked along with the error, so a failed look-up is known to give an empty name
  // and, below, a zero type.
  EXPECT_EQ(t->GetCryptoDriver(1).value, "");
  EXPECT_EQ(t->GetCryptoType("secp256k1").err, config::ErrNotSupport);
  EXPECT_EQ(t->GetCryptoType("secp256k1").value, 0);
}

// ---- Decoding ----

TEST(ExecTypeDecodeTest, ActionOfEachMember) {
  // Here number and member agree in every case. The note has no amount, which must come out as 0
  // without an error.
  auto t = NewTestType();
  TestAction withdraw;
  withdraw.mutable_withdraw()->set_amount(8);
  withdraw.set_ty(2);
  TestAction note;
  note.mutable_note()->set_text("n");
  note.set_ty(3);
  struct Case {
    TestAction payload;
    std::string name;
    std::string action_name;
    int64_t amount;
  } cases[] = {
      {DepositAction(5, 1), "Deposit", "deposit", 5},
      {withdraw, "Withdraw", "withdraw", 8},
      {note, "Note", "note", 0},
  };
  for (const auto& c : cases) {
    pb::Transaction tx = TxOf(c.payload);
    PayloadValue pv = t->DecodePayloadValue(tx);
    ASSERT_FALSE(pv.err) << c.name;
    // The decoded name keeps its capital, while ActionName lowers the first letter, hence two
    // expected names per case.
    EXPECT_EQ(pv.name, c.name);
    ASSERT_NE(pv.value, nullptr);
    // The value is the member's record inside the decoded payload.
    EXPECT_EQ(pv.value->GetDescriptor()->name(), c.name);
    EXPECT_EQ(t->ActionName(tx), c.action_name);
    auto [amount, err] = t->Amount(tx);
    EXPECT_FALSE(err);
    EXPECT_EQ(amount, c.amount);
  }
  PayloadValue pv = t->DecodePayloadValue(TxOf(DepositAction(5, 1)));
  EXPECT_EQ(static_cast<const Deposit&>(*pv.value).to(), "receiver");
}

TEST(ExecTypeDecodeTest, NumberAndMemberDisagree) {
  auto t = NewTestType();
  // The deposit member is set but the number 2 belongs to Withdraw. Decoding demands that both
  // agree and refuses.
  pb::Transaction tx = TxOf(DepositAction(5, 2));
  Logs logs;
  PayloadValue pv = t->DecodePayloadValue(tx);
  EXPECT_EQ(pv.err, config::ErrActionNotSupport);
  EXPECT_EQ(pv.name, "");
  EXPECT_EQ(pv.value, nullptr);
  EXPECT_TRUE(logs.HasError("GetTypeMap is not ok"));
  // The name follows the number, not the member.
  EXPECT_EQ(t->ActionName(tx), "withdraw");
  // The refusal travels on through Amount and is not turned into 0.
  EXPECT_EQ(t->Amount(tx).err, config::ErrActionNotSupport);
  // 77 is in no table, which gives "unknown"; "unknown-err" is kept for payloads that do not
  // decode.
  EXPECT_EQ(t->ActionName(TxOf(DepositAction(5, 77))), "unknown");
}

TEST(ExecTypeDecodeTest, EmptyPayload) {
  auto t = NewTestType();
  // No bytes are a valid encoding of an empty record, so DecodePayload succeeds. The failure comes
  // one step later, as no member is set, and ActionName finds no action for number 0.
  pb::Transaction tx;
  auto [payload, err] = t->DecodePayload(tx);
  ASSERT_FALSE(err);
  EXPECT_EQ(payload->GetDescriptor(), TestAction::descriptor());
  EXPECT_EQ(t->DecodePayloadValue(tx).err, config::ErrDecode);
  EXPECT_EQ(t->ActionName(tx), "unknown");
  EXPECT_EQ(t->Amount(tx).err, config::ErrDecode);
  EXPECT_EQ(t->GetAssets(tx).err, config::ErrDecode);
}

TEST(ExecTypeDecodeTest, MalformedPayload) {
  auto t = NewTestType();
  // Lengths are spelled out so that each text holds exactly the bytes meant. All four must fail in
  // the codec, before any member is read.
  for (std::string bytes :
       {std::string("\xff"), std::string("\x0a\x05\x08", 3),
        std::string("\x28\x80", 2), std::string("\x0b", 1)}) {
    pb::Transaction tx;
    tx.set_execer("testexec");
    tx.set_payload(bytes);
    tx.set_to("to-addr");
    auto [payload, err] = t->DecodePayload(tx);
    ASSERT_TRUE(err);
    // Created after the plain DecodePayload, so the line found below comes from
    // DecodePayloadValue.
    Logs logs;
    PayloadValue pv = t->DecodePayloadValue(tx);
    // The codec's error is passed on unchanged, not replaced by a general one; Amount and
    // GetAssets below do the same.
    EXPECT_EQ(pv.err, err);
    EXPECT_EQ(pv.name, "");
    std::string pairs = logs.ErrorPairs("DecodePayload");
    EXPECT_NE(pairs.find("err="), std::string::npos) << pairs;
    EXPECT_NE(pairs.find("exec=testexec"), std::string::npos) << pairs;
    EXPECT_EQ(t->ActionName(tx), "unknown-err");
    EXPECT_EQ(t->Amount(tx).err, err);
    EXPECT_EQ(t->GetAssets(tx).err, err);
    // The receiver has no error to give, so it falls back to the transaction's own field.
    EXPECT_EQ(t->GetRealToAddr(tx), "to-addr");
  }
}

TEST(ExecTypeDecodeTest, MembersThatGiveNoAction) {
  auto t = NewTestType();
  TestAction plain;
  // Number 4 does match "Plain", but a scalar member has no record to hand out, so decoding fails.
  // ActionName goes by the number alone and still answers.
  plain.set_plain(9);
  plain.set_ty(4);
  EXPECT_EQ(t->DecodePayloadValue(TxOf(plain)).err, config::ErrDecode);
  EXPECT_EQ(t->ActionName(TxOf(plain)), "plain");

  // A member set to an empty record is an action.
  TestAction empty;
  // Asking for the mutable member is enough to select it in the oneof, though none of its fields
  // is set. An empty record must not be taken for a missing one.
  empty.mutable_note();
  empty.set_ty(3);
  PayloadValue pv = t->DecodePayloadValue(TxOf(empty));
  ASSERT_FALSE(pv.err);
  EXPECT_EQ(pv.name, "Note");
}

TEST(ExecTypeDecodeTest, LastMemberReadWins) {
  auto t = NewTestType();
  // deposit{amount 1}, then note{text "x"}, ty 3.
  const std::string bytes("\x0a\x02\x08\x01\x1a\x03\x0a\x01x\x28\x03", 11);
  pb::Transaction tx;
  tx.set_payload(bytes);
  // Reading the note replaces the deposit, as a oneof holds one member at a time. The number 3
  // then fits what is left, so the action is accepted.
  PayloadValue pv = t->DecodePayloadValue(tx);
  ASSERT_FALSE(pv.err);
  EXPECT_EQ(pv.name, "Note");
}

TEST(ExecTypeDecodeTest, WithoutChild) {
  // Never bound. The decoding methods answer with an error here, whereas ActionName goes through
  // child() and stops.
  TableType unbound(&TestAction::default_instance(), testutil::TestActions());
  EXPECT_EQ(unbound.DecodePayload(TxOf(DepositAction(1, 1))).err,
            config::ErrActionNotSupport);
  EXPECT_EQ(unbound.DecodePayloadValue(TxOf(DepositAction(1, 1))).err,
            config::ErrActionNotSupport);
  EXPECT_EQ(StopOf([&] { unbound.ActionName(pb::Transaction()); }),
            "executor type not bound");
}

// A child that replaces the decoding: the base's operations use it.
class OwnDecodeType : public TableType {
 public:
  // Ignores the transaction and always answers a deposit of 42, so a result from it cannot be
  // mistaken for one read from the bytes.
  OwnDecodeType()
      : TableType(&TestAction::default_instance(), testutil::TestActions()) {}
  Result<std::unique_ptr<Message>> DecodePayload(
      const pb::Transaction&) const override {
    auto a = std::make_unique<TestAction>(DepositAction(42, 1));
    return {std::move(a), nullptr};
  }
};

TEST(ExecTypeDecodeTest, BaseCallsTheChild) {
  auto t = std::make_shared<OwnDecodeType>();
  t->SetChild(t.get());
  pb::Transaction garbage;
  // These bytes fail in the codec, so any answer below proves that the base went through the
  // child's override.
  garbage.set_payload("\xff");
  EXPECT_EQ(t->DecodePayloadValue(garbage).name, "Deposit");
  EXPECT_EQ(t->ActionName(garbage), "deposit");
  EXPECT_EQ(t->Amount(garbage).value, 42);
}

// A child that answers its own accessor table: decoding reads through it.
class OwnAccessorsType : public TableType {
 public:
  // Binding still sees all members, since SetChild lists the payload itself; just the table used
  // for reading is short of one accessor.
  OwnAccessorsType()
      : TableType(&TestAction::default_instance(), testutil::TestActions()) {
    // The record's accessors without "GetDeposit".
    for (const auto& [name, m] : ListMethod(TestAction::default_instance())) {
      if (name != "GetDeposit") own_.Set(m);
    }
  }
  const MethodTable& GetFuncMap() const override { return own_; }

 private:
  MethodTable own_;
};

TEST(ExecTypeDecodeTest, ChildAccessorTableIsUsed) {
  auto t = std::make_shared<OwnAccessorsType>();
  t->SetChild(t.get());
  // The payload is well formed and its number fits, so the missing "GetDeposit" alone causes this
  // error.
  EXPECT_EQ(t->DecodePayloadValue(TxOf(DepositAction(5, 1))).err,
            config::ErrDecode);
  // The other accessors are still in the table, so a note decodes as usual.
  TestAction note;
  note.mutable_note()->set_text("n");
  note.set_ty(3);
  PayloadValue pv = t->DecodePayloadValue(TxOf(note));
  ASSERT_FALSE(pv.err);
  EXPECT_EQ(pv.name, "Note");
}

TEST(ExecTypeDecodeTest, ConcurrentDecoding) {
  // One bound type is shared by all threads without a lock, so decoding must not change it.
  auto t = NewTestType();
  pb::Transaction tx = TxOf(DepositAction(5, 1));
  std::vector<std::thread> threads;
  // Each thread counts in an element of its own, and the counts are read after the joins, so the
  // test itself has no race.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 200; j++) {
        ok[i] += t->DecodePayloadValue(tx).name == "Deposit" &&
                 t->Amount(tx).value == 5;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 200));
}

// ---- Typed decoding ----

using testutil::NewTypedTestType;

// What a decoding gave, with the logs it wrote, to compare two types by.
std::string Outcome(const ExecutorType& t, const pb::Transaction& tx) {
  // Placed before the decoding so that it catches the log lines, which become part of the text.
  // Two types agree only if name, member, error, record bytes and logs are all the same.
  Logs logs;
  PayloadValue pv = t.DecodePayloadValue(tx);
  std::string out = pv.name + "|" + std::to_string(pv.member) + "|" +
                    (pv.err ? pv.err.message() : "ok") + "|";
  if (pv.value != nullptr) {
    out += pv.value->GetDescriptor()->full_name() + ":" +
           testhex::Hex(codec::Encode(*pv.value).value);
  }
  for (const auto& e : logs.All()) {
    out += "|" + std::to_string(e.lvl) + " " + e.msg + " " + e.pairs;
  }
  return out;
}

TEST(ExecTypeTypedTest, AgreesWithTheReflectedType) {
  // Same payload and actions on both sides; just the way to the member differs.
  auto reflected = NewTestType();
  auto typed = NewTypedTestType();
  std::vector<std::string> inputs = {
      "",
      std::string("\xff"),
      std::string("\x0a\x05\x08", 3),
      std::string("\x28\x80", 2),
      // deposit{amount 1}, then note{text "x"}, ty 3: the last member wins.
      std::string("\x0a\x02\x08\x01\x1a\x03\x0a\x01x\x28\x03", 11),
      // note{text 0xff}: not UTF-8.
      std::string("\x1a\x03\x0a\x01\xff\x28\x03", 7),
      codec::Encode(DepositAction(5, 1)).value,
      codec::Encode(DepositAction(5, 2)).value,
      codec::Encode(DepositAction(5, 77)).value,
  };
  // A fixed seed starts the generator in the same state on each run, so a failing input can be met
  // again.
  std::mt19937 rng(41);
  for (int i = 0; i < 2000; i++) {
    std::string bytes = codec::Encode(testutil::RandomTestAction(rng)).value;
    // Some encodings are broken after the fact, so the failures of the two types are compared as
    // well as their successes.
    testutil::DamageSome(bytes, rng);
    inputs.push_back(std::move(bytes));
  }
  for (const std::string& bytes : inputs) {
    pb::Transaction tx;
    tx.set_execer("testexec");
    tx.set_payload(bytes);
    EXPECT_EQ(Outcome(*typed, tx), Outcome(*reflected, tx))
        << testhex::Hex(bytes);
  }
}

TEST(ExecTypeTypedTest, RecordsLiveAsLongAsTheirValues) {
  auto t = NewTypedTestType();
  TestAction note;
  note.mutable_note()->set_text("second");
  note.set_ty(3);
  // Both values are kept alive together, so the second decoding must not reuse the record that the
  // first still refers to.
  PayloadValue first = t->DecodePayloadValue(TxOf(DepositAction(5, 1)));
  PayloadValue second = t->DecodePayloadValue(TxOf(note));
  ASSERT_FALSE(first.err);
  ASSERT_FALSE(second.err);
  EXPECT_EQ(static_cast<const Deposit&>(*first.value).to(), "receiver");
  EXPECT_EQ(static_cast<const Note&>(*second.value).text(), "second");
  // A record given back and taken again holds nothing of its last payload.
  first = PayloadValue();
  // Letting go of the first value returned its record, which the next decoding on this thread may
  // take up again.
  ASSERT_NE(internal::PayloadPool<TestAction>::Here()->spare, nullptr)
      << "the record went back to the thread's pool";
  // A number and no member. Had the reused record kept its old deposit, this would decode as
  // Deposit; the error shows it was emptied.
  TestAction tyOnly;
  tyOnly.set_ty(1);
  EXPECT_EQ(t->DecodePayloadValue(TxOf(tyOnly)).err, config::ErrDecode);
  PayloadValue third = t->DecodePayloadValue(TxOf(DepositAction(7, 1)));
  ASSERT_FALSE(third.err);
  EXPECT_EQ(static_cast<const Deposit&>(*third.value).amount(), 7);
  // The note's record is still held, so the decodings in between must have left it alone.
  EXPECT_EQ(static_cast<const Note&>(*second.value).text(), "second");
  // Values given back on other threads, and threads that end with a
  // spare record.
  std::vector<PayloadValue> values;
  // These three are taken on the main thread and given back on the other one by clear(), while
  // that thread also takes and holds a record of its own.
  for (int i = 0; i < 3; i++) {
    values.push_back(t->DecodePayloadValue(TxOf(DepositAction(i, 1))));
  }
  std::thread other([&] {
    PayloadValue own = t->DecodePayloadValue(TxOf(DepositAction(9, 1)));
    EXPECT_EQ(static_cast<const Deposit&>(*own.value).amount(), 9);
    values.clear();
  });
  // Joined before the last check, so the other thread's pool has ended by then.
  other.join();
  EXPECT_EQ(static_cast<const Note&>(*second.value).text(), "second");
}

TEST(ExecTypeTypedTest, ConcurrentDecoding) {
  auto t = NewTypedTestType();
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 200; j++) {
        // The amount changes with thread and round: thread 3 in round 199 expects 202. A record
        // mixed up between threads or left from the round before would show.
        PayloadValue pv = t->DecodePayloadValue(TxOf(DepositAction(i + j, 1)));
        ok[i] += pv.name == "Deposit" &&
                 static_cast<const Deposit&>(*pv.value).amount() == i + j;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 200));
}

// ---- Assets and receivers ----

class TransferTypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The shared pointer is kept beside the bare one so that the type outlives the suite.
    // Registering under "assettest" matters, as GetAssets asks the registry for the amount.
    keep_ = Bound(&exectest::TransferAction::default_instance(),
                  {{"Transfer", 1}, {"Withdraw", 2}, {"TransferToExec", 3}});
    type_ = keep_.get();
    RegistorExecutor("assettest", keep_);
  }
  // The argument picks both the member and the matching number; 3 takes the default branch. The
  // receiver inside the action and the one on the transaction differ, so a test can tell which was
  // returned.
  static pb::Transaction Tx(int which, std::string execer) {
    exectest::TransferAction a;
    switch (which) {
      case 1:
        a.mutable_transfer()->set_cointoken("bty");
        a.mutable_transfer()->set_amount(7);
        a.mutable_transfer()->set_to("inner-to");
        break;
      case 2:
        a.mutable_withdraw()->set_cointoken("bty");
        a.mutable_withdraw()->set_amount(7);
        a.mutable_withdraw()->set_to("inner-to");
        break;
      default:
        a.mutable_transfertoexec()->set_cointoken("bty");
        a.mutable_transfertoexec()->set_amount(7);
        a.mutable_transfertoexec()->set_to("inner-to");
    }
    a.set_ty(which);
    pb::Transaction tx = TxOf(a, std::move(execer));
    tx.set_to("outer-to");
    return tx;
  }
  static inline TableType* type_ = nullptr;
  static inline std::shared_ptr<TableType> keep_;
};

TEST_F(TransferTypeTest, AssetsOfTransferActions) {
  for (int which : {1, 2, 3}) {
    auto [assets, err] = type_->GetAssets(Tx(which, "assettest"));
    ASSERT_FALSE(err);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].exec(), "assettest");
    EXPECT_EQ(assets[0].symbol(), "bty");
    // The amount comes through the type registered for the executor.
    EXPECT_EQ(assets[0].amount(), 7);
  }
  // Without a registered type the transaction's amount is 0.
  auto [assets, err] = type_->GetAssets(Tx(1, "nosuchexec"));
  // The asset is still listed with its symbol, because the action is decoded by the type called.
  // Just the amount depends on the registry.
  ASSERT_FALSE(err);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].exec(), "nosuchexec");
  EXPECT_EQ(assets[0].amount(), 0);
}

TEST_F(TransferTypeTest, OtherActionsHaveNoAssets) {
  // A deposit has an amount and a receiver too, but it is not one of the three transfer records,
  // so the list is empty and there is no error.
  auto t = NewTestType();
  auto [assets, err] = t->GetAssets(TxOf(DepositAction(5, 1)));
  EXPECT_FALSE(err);
  EXPECT_TRUE(assets.empty());
}

TEST_F(TransferTypeTest, ReceiverOnParallelChain) {
  // The title decides: "user.p.game." makes the configuration a parallel chain, "local" does not.
  // Neither type is registered, since the receiver is found by the type called alone.
  auto para = Bound(&exectest::TransferAction::default_instance(),
                    {{"Transfer", 1}, {"Withdraw", 2}, {"TransferToExec", 3}});
  para->SetConfig(
      config::NewQuarnelConfig("Title=\"user.p.game.\"\nCoinSymbol=\"bty\"\n"));
  auto local = Bound(&exectest::TransferAction::default_instance(),
                     {{"Transfer", 1}, {"Withdraw", 2}, {"TransferToExec", 3}});
  local->SetConfig(config::NewQuarnelConfig("Title=\"local\"\n"));
  for (int which : {1, 2, 3}) {
    // The same transaction gives the receiver inside the action on the parallel chain and the
    // outer one elsewhere.
    EXPECT_EQ(para->GetRealToAddr(Tx(which, "assettest")), "inner-to");
    EXPECT_EQ(local->GetRealToAddr(Tx(which, "assettest")), "outer-to");
  }
  // Not a transfer action, and one whose number does not match.
  auto t = NewTestType();
  pb::Transaction tx = TxOf(DepositAction(5, 1));
  tx.set_to("outer-to");
  EXPECT_EQ(t->GetRealToAddr(tx), "outer-to");
  // Starts as a valid transfer and has its number changed from 1 to 2. Decoding now refuses it, so
  // even the parallel chain answers with the outer receiver.
  pb::Transaction mismatch = Tx(1, "assettest");
  exectest::TransferAction a;
  ASSERT_FALSE(codec::Decode(mismatch.payload(), &a));
  a.set_ty(2);
  mismatch.set_payload(codec::Encode(a).value);
  EXPECT_EQ(para->GetRealToAddr(mismatch), "outer-to");
}

TEST_F(TransferTypeTest, ViewFromTo) {
  auto [from, to] = type_->GetViewFromToAddr(Tx(1, "assettest"));
  // An unsigned transaction comes from the address of the empty key.
  EXPECT_EQ(from, address::PubKeyToAddr(""));
  // The view shows the transaction's own receiver, although the action holds another.
  EXPECT_EQ(to, "outer-to");
}

}  // namespace
}  // namespace quarnel::types
