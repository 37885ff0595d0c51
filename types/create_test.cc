/*
 * Checks how executor types turn action names and records into transactions, comparing encoded
 * payloads byte for byte. Most tests bind a table-driven type to a payload message, call Create,
 * CreateTransaction, CreateTx or AssertCreate, and look at the bytes, the error and the log.
 * Whether a failure logs is part of what is tested, so a Logs object is set up before the call it
 * watches. A type must be bound with SetChild before use, except in the test of an unbound one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/executor.h"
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

using testhex::Hex;

// The type is its own child, so the base's calls through child() come back to this object. A null
// payload is allowed and gives a type without record types.
std::shared_ptr<TableType> Bound(const Message* payload, TypeMap types) {
  auto t = std::make_shared<TableType>(payload, std::move(types));
  t->SetChild(t.get());
  return t;
}

// Encodes to the six bytes 08 05 12 02 61 62: field 1 is the number 5, field 2 the two bytes "ab".
// The expected payloads below hold them after the length byte 06.
Deposit MakeDeposit() {
  Deposit d;
  d.set_amount(5);
  d.set_to("ab");
  return d;
}

// ---- Create ----

TEST(CreateTest, WrapsTheRecordTyFirst) {
  auto t = NewTestType();
  Deposit d = MakeDeposit();
  auto [tx, err] = t->Create("Deposit", &d);
  ASSERT_FALSE(err);
  ASSERT_NE(tx, nullptr);
  // ty 1 (tag 0x28), then member 1: amount 5, to "ab".
  EXPECT_EQ(Hex(tx->payload()), "28010a06080512026162");
  // Nothing but the payload is set.
  pb::Transaction only;
  // Copying the payload into a fresh transaction and comparing the two shows that all other fields
  // still have their defaults.
  only.set_payload(tx->payload());
  EXPECT_TRUE(codec::Equal(tx.get(), &only));
}

// Separates the two errors of Create: a known action with an unfit record is an invalid parameter,
// an unknown action is unsupported and logged.
TEST(CreateTest, RecordChecks) {
  auto t = NewTestType();
  Deposit d = MakeDeposit();
  Note n;
  EXPECT_EQ(t->Create("Deposit", nullptr).err, config::ErrInvalidParam);
  EXPECT_EQ(t->Create("Deposit", &n).err, config::ErrInvalidParam);
  // A member that is not a record takes no record.
  EXPECT_EQ(t->Create("Plain", &d).err, config::ErrInvalidParam);
  Logs logs;
  auto [tx, err] = t->Create("Nope", &d);
  EXPECT_EQ(err, config::ErrActionNotSupport);
  EXPECT_EQ(tx, nullptr);
  EXPECT_TRUE(logs.HasError("Nope ErrActionNotSupport"));
}

// The test type has neither a creator nor a table entry for the default name, so the log shows
// which name was looked up.
TEST(CreateTest, EmptyNameIsDefaultProcess) {
  auto t = NewTestType();
  Deposit d = MakeDeposit();
  Logs logs;
  EXPECT_EQ(t->Create("", &d).err, config::ErrActionNotSupport);
  EXPECT_TRUE(logs.HasError("Default_Process ErrActionNotSupport"));
}

// A contract type that takes over creation for some actions.
class RPCType : public TableType {
 public:
  RPCType()
      : TableType(&TestAction::default_instance(), testutil::TestActions()) {}

  // The base's methods are listed first, then the four creators. Create finds them as "RPC_" plus
  // the action name, so the function names matter.
  void ListMethods(MethodTable& t) const override {
    TableType::ListMethods(t);
    QUARNEL_RPC(t, RPCType, Note);
    QUARNEL_RPC(t, RPCType, Withdraw);
    QUARNEL_RPC(t, RPCType, Default_Process);
    QUARNEL_RPC(t, RPCType, Both);
  }

  // Writes the action and the record's type name into the payload, so a test can read back what
  // the creator was given.
  Result<std::unique_ptr<pb::Transaction>> RPC_Note(
      std::string_view action, const Message& record) const {
    calls++;
    auto tx = std::make_unique<pb::Transaction>();
    tx->set_payload("rpc:" + std::string(action) + ":" +
                    record.GetDescriptor()->name());
    return {std::move(tx), nullptr};
  }
  // Returns neither value, to drive the branch of CallRPC that supplies the error.
  Result<std::unique_ptr<pb::Transaction>> RPC_Withdraw(std::string_view,
                                                        const Message&) const {
    calls++;
    return {nullptr, nullptr};
  }
  // Shares RPC_Note's body, so it raises the call counter too; the action in the payload tells the
  // two apart.
  Result<std::unique_ptr<pb::Transaction>> RPC_Default_Process(
      std::string_view action, const Message& record) const {
    return RPC_Note(action, record);
  }
  // Returns a transaction together with an error, and is not const, unlike the other creators. It
  // does not touch the counter.
  Result<std::unique_ptr<pb::Transaction>> RPC_Both(std::string_view,
                                                    const Message&) {
    auto tx = std::make_unique<pb::Transaction>();
    tx->set_payload("both");
    return {std::move(tx), config::ErrNotFound};
  }

  // Mutable because const creators count in it. An unchanged value shows that neither RPC_Note nor
  // RPC_Withdraw ran.
  mutable int calls = 0;
};

TEST(CreateTest, RPCMethodsTakeOver) {
  auto t = std::make_shared<RPCType>();
  t->SetChild(t.get());
  // Names come back sorted, not in the order in which ListMethods added them.
  EXPECT_EQ(t->GetRPCFuncMap().Names(),
            (std::vector<std::string>{"RPC_Both", "RPC_Default_Process",
                                      "RPC_Note", "RPC_Withdraw"}));
  Deposit d = MakeDeposit();

  // Any record, even one the action does not take.
  auto [tx, err] = t->Create("Note", &d);
  ASSERT_FALSE(err);
  EXPECT_EQ(tx->payload(), "rpc:Note:Deposit");
  // The empty action has become Default_Process before the creator is looked up, and the creator
  // sees the replaced name.
  EXPECT_EQ(t->Create("", &d).value->payload(), "rpc:Default_Process:Deposit");
  // Neither a transaction nor an error.
  EXPECT_EQ(t->Create("Withdraw", &d).err, config::ErrActionNotSupport);
  // Both are handed on, even for a name outside the action table.
  auto [both, err2] = t->Create("Both", &d);
  EXPECT_EQ(err2, config::ErrNotFound);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->payload(), "both");

  // An absent record is refused before any creator is asked.
  int before = t->calls;
  // The null check has to come first, because CallRPC dereferences the record.
  EXPECT_EQ(t->Create("Note", nullptr).err, config::ErrInvalidParam);
  EXPECT_EQ(t->calls, before);

  // CreateTransaction and CreateTx do not ask the creators.
  Note n;
  // In the expected bytes 28 03 is ty 3, 1a 03 opens member 3 with three bytes, and 0a 01 74 is
  // the text "t". A creator's payload would start with "rpc:" instead.
  n.set_text("t");
  EXPECT_EQ(Hex(t->CreateTransaction("Note", &n).value->payload()),
            "28031a030a0174");
  EXPECT_EQ(Hex(t->CreateTx("Note", R"({"text":"t"})").value->payload()),
            "28031a030a0174");
  EXPECT_EQ(t->calls, before);
}

// ---- CreateTransaction ----

TEST(CreateTransactionTest, FailuresAreNoStops) {
  // Each case must come back as a plain error, with no Stop thrown and nothing logged.
  auto t = NewTestType();
  Deposit d = MakeDeposit();
  Note n;
  Logs logs;
  struct Case {
    const char* what;
    std::string_view action;
    const Message* record;
  } cases[] = {
      {"no member for the action", "Nope", &d},
      {"record of another type", "Withdraw", &d},
      {"absent record", "Deposit", nullptr},
      {"member that is not a record", "Plain", &d},
      {"lower-case action", "deposit", &d},
  };
  for (const auto& c : cases) {
    std::unique_ptr<pb::Transaction> tx;
    Error err;
    // StopOf yields "<no stop>" when the call returns normally, so the lambda has to carry the
    // result out through tx and err.
    EXPECT_EQ(StopOf([&] {
                auto r = t->CreateTransaction(c.action, c.record);
                tx = std::move(r.value);
                err = r.err;
              }),
              "<no stop>")
        << c.what;
    EXPECT_EQ(err, config::ErrActionNotSupport) << c.what;
    EXPECT_EQ(tx, nullptr) << c.what;
  }
  // One Logs object covers the whole loop, so a single record from any case fails here.
  EXPECT_EQ(logs.Size(), 0u);
}

// A type with a name of its own, over any payload.
class NamedType : public TableType {
 public:
  NamedType(const Message* payload, TypeMap types)
      : TableType(payload, std::move(types)) {}
  // A fixed name makes the executor pair in the log predictable.
  std::string GetName() const override { return "namedtype"; }
};

TEST(CreateTransactionTest, PayloadShapesThatDoNotFit) {
  Note n;
  struct Case {
    const Message* payload;
    const char* log;  // null: fails without a record
  } cases[] = {
      {&exectest::OtherOneof::default_instance(),
       "CreateTransaction value filed can't set"},
      {&exectest::NoTy::default_instance(),
       "CreateTransaction ty filed can't set"},
  };
  // Both payloads have a member for Note, so the action and record checks pass and the failure
  // comes from the payload's own shape.
  for (const auto& c : cases) {
    auto t = std::make_shared<NamedType>(c.payload, TypeMap{{"Note", 1}});
    t->SetChild(t.get());
    Logs logs;
    EXPECT_EQ(t->CreateTransaction("Note", &n).err,
              config::ErrActionNotSupport);
    EXPECT_EQ(logs.ErrorPairs(c.log),
              "module=types exectutor=namedtype action=Note");
  }
}

// A type whose payload record is there while it binds and gone afterwards.
class VanishingPayloadType : public NamedType {
 public:
  VanishingPayloadType()
      : NamedType(&TestAction::default_instance(), testutil::TestActions()) {}
  // Answers normally until gone is set, so binding can still read the payload's type.
  std::unique_ptr<Message> GetPayload() const override {
    if (gone) return nullptr;
    return NamedType::GetPayload();
  }
  bool gone = false;
};

TEST(CreateTransactionTest, PayloadGoneAfterBinding) {
  auto t = std::make_shared<VanishingPayloadType>();
  t->SetChild(t.get());
  // Must follow SetChild. Setting it earlier would bind the type without a payload and test a
  // different failure.
  t->gone = true;
  Note n;
  Logs logs;
  EXPECT_EQ(t->CreateTransaction("Note", &n).err, config::ErrActionNotSupport);
  EXPECT_EQ(logs.ErrorPairs("CreateTransaction value2 not struct kind"),
            "module=types exectutor=namedtype action=Note");
  // A record the member does not take fails first, without a record.
  Deposit d;
  // The payload is still gone here, yet nothing is logged, which pins the order in Wrap: record
  // type first, payload second.
  Logs quiet;
  EXPECT_EQ(t->CreateTransaction("Note", &d).err, config::ErrActionNotSupport);
  EXPECT_EQ(quiet.Size(), 0u);
}

TEST(CreateTransactionTest, OtherOneofsAndTyWidths) {
  // The expected bytes end in 0a 00, member 1 with length zero: an empty record is still written,
  // since its presence selects the action.
  Note n;
  Deposit d;
  auto two = Bound(&exectest::TwoOneofs::default_instance(),
                   {{"Note", 1}, {"Deposit", 2}});
  // ty 1 (tag 0x18), then the empty note.
  EXPECT_EQ(Hex(two->CreateTransaction("Note", &n).value->payload()),
            "18010a00");
  // A member outside the oneof called value cannot be set.
  Logs logs;
  // The action is in the table with number 2, so only the membership test on the oneof can refuse
  // it.
  EXPECT_EQ(two->CreateTransaction("Deposit", &d).err,
            config::ErrActionNotSupport);
  EXPECT_EQ(logs.Size(), 0u);
  // An int64 ty takes the number as well.
  auto wide = Bound(&exectest::WideTy::default_instance(), {{"Note", 300}});
  // Tag 0x10 is field 2, and 300 is the varint ac 02: the low seven bits 0x2c with the
  // continuation bit, then 2 for 2 * 128.
  EXPECT_EQ(Hex(wide->CreateTransaction("Note", &n).value->payload()),
            "10ac020a00");
}

TEST(CreateTransactionTest, ActionMissingFromTheTable) {
  // The member exists, the action table does not name it.
  auto t = Bound(&TestAction::default_instance(), {{"Deposit", 1}});
  Note n;
  Logs logs;
  // The same gap in the table is logged by Create and GetAction, but CreateTransaction stays
  // silent.
  EXPECT_EQ(t->CreateTransaction("Note", &n).err, config::ErrActionNotSupport);
  EXPECT_EQ(logs.Size(), 0u);
}

TEST(CreateTransactionTest, UnboundTypeFails) {
  // SetChild is left out on purpose. The call must still return an error and let no exception out.
  TableType unbound(&TestAction::default_instance(), testutil::TestActions());
  Note n;
  EXPECT_EQ(unbound.CreateTransaction("Note", &n).err,
            config::ErrActionNotSupport);
}

// ---- CreateTx and GetAction ----

TEST(CreateTxTest, FromJSON) {
  // Absent JSON and "null" both give 28 03 1a 00, which is ty 3 and an empty member 3.
  auto t = NewTestType();
  EXPECT_EQ(Hex(t->CreateTx("Note", std::nullopt).value->payload()),
            "28031a00");
  EXPECT_EQ(Hex(t->CreateTx("Note", "null").value->payload()), "28031a00");
  EXPECT_EQ(Hex(t->CreateTx("Deposit", R"({"amount":"5","to":"ab"})")
                    .value->payload()),
            "28010a06080512026162");
  {
    Logs logs;
    // The JSON breaks off after the colon. The parser's own error must come through, so it differs
    // from ErrActionNotSupport.
    auto [tx, err] = t->CreateTx("Note", R"({"text":)");
    EXPECT_TRUE(err);
    EXPECT_NE(err, config::ErrActionNotSupport);
    EXPECT_EQ(tx, nullptr);
    EXPECT_TRUE(logs.HasError("Note jsontopb  error"));
  }
  {
    Logs logs;
    EXPECT_EQ(t->CreateTx("Nope", "{}").err, config::ErrActionNotSupport);
    EXPECT_TRUE(logs.HasError("Nope ErrActionNotSupport"));
  }
  {
    // No Default_Process for an empty name here.
    Logs logs;
    EXPECT_EQ(t->CreateTx("", "{}").err, config::ErrActionNotSupport);
    // The message starts with a space because the empty name is put in front of it.
    EXPECT_TRUE(logs.HasError(" ErrActionNotSupport"));
  }
}

TEST(CreateTxTest, GetAction) {
  auto t = NewTestType();
  auto [rec, err] = t->GetAction("Withdraw");
  ASSERT_FALSE(err);
  EXPECT_EQ(rec->GetDescriptor(), exectest::Withdraw::descriptor());
  {
    Logs logs;
    // Plain is a known action whose value is no record, so it passes the action table and fails at
    // the value table with another message.
    EXPECT_EQ(t->GetAction("Plain").err, config::ErrActionNotSupport);
    EXPECT_TRUE(logs.HasError("Plain tyvalue is not Message"));
  }
  {
    Logs logs;
    // This is the wrapper's key, not an action name, so the action table stops it.
    EXPECT_EQ(t->GetAction("Value_Note").err, config::ErrActionNotSupport);
    EXPECT_TRUE(logs.HasError("Value_Note ErrActionNotSupport"));
  }
  // Without a payload the table has no record type for the action.
  auto empty = Bound(nullptr, {{"Note", 3}});
  Logs logs;
  EXPECT_EQ(empty->GetAction("Note").err, config::ErrActionNotSupport);
  EXPECT_TRUE(logs.HasError("Note tyvalue is not Message"));
}

// ---- AssertCreate ----

class AssertCreateTest : public ::testing::Test {
 protected:
  // The numbers show up as ty in the expected bytes, which tells the three actions apart.
  // GoogleTest builds a new fixture for each test.
  std::shared_ptr<TableType> t_ =
      Bound(&exectest::TransferAction::default_instance(),
            {{"Transfer", 1}, {"Withdraw", 2}, {"TransferToExec", 3}});
  // Leaves execname and iswithdraw unset, the two fields that choose the action, so an unchanged
  // request is a plain transfer.
  static pb::CreateTx Request() {
    pb::CreateTx req;
    req.set_to("addr");
    req.set_amount(5);
    req.set_note("n");
    req.set_tokensymbol("bty");
    // Not read.
    req.set_fee(99);
    req.set_istoken(true);
    req.set_execer("ignored");
    return req;
  }
};

TEST_F(AssertCreateTest, TransferKinds) {
  pb::CreateTx req = Request();
  // ty 1 (tag 0x20), transfer{cointoken "bty", amount 5, note "n", to
  // "addr"}.
  EXPECT_EQ(Hex(t_->AssertCreate(req).value->payload()),
            "20010a100a0362747910051a016e220461646472");
  req.set_execname("user.evm");
  // ty 3, transferToExec{..., execName "user.evm", to "addr"}.
  EXPECT_EQ(Hex(t_->AssertCreate(req).value->payload()),
            "20031a1a0a0362747910051a016e2208757365722e65766d2a0461646472");
  // The executor name is still set, so this shows that the flag wins. The body matches the one
  // above; only ty and the member tag change from 3 to 2.
  req.set_iswithdraw(true);
  EXPECT_EQ(Hex(t_->AssertCreate(req).value->payload()),
            "2002121a0a0362747910051a016e2208757365722e65766d2a0461646472");
  // Zero is the lowest amount accepted.
  req.set_amount(0);
  EXPECT_FALSE(t_->AssertCreate(req).err);
}

TEST_F(AssertCreateTest, Refusals) {
  pb::CreateTx req = Request();
  req.set_amount(-1);
  EXPECT_EQ(t_->AssertCreate(req).err, config::ErrAmount);
  // The two-byte name is too short. It must be reported for both amounts, since the name is
  // checked before the sign of the amount.
  for (int64_t amount : {int64_t{-1}, int64_t{5}}) {
    req.set_amount(amount);
    req.set_execname("ab");
    Logs logs;
    EXPECT_EQ(t_->AssertCreate(req).err, config::ErrExecNameNotMatch);
    EXPECT_EQ(logs.ErrorPairs("CreateTx"),
              "module=types Error=ErrExecNameNotMatch");
  }
  req.set_amount(5);
  // Long enough and free of forbidden characters, but neither a user name nor on the allowed list.
  req.set_execname("coins");
  EXPECT_EQ(t_->AssertCreate(req).err, config::ErrExecNameNotMatch);
  // A contract without the transfer actions.
  req.clear_execname();
  // The request itself is valid now; the failure comes from CreateTransaction, as this type has no
  // Transfer action.
  EXPECT_EQ(NewTestType()->AssertCreate(req).err, config::ErrActionNotSupport);
}

// Four threads share one bound type and one record, which Create only reads.
TEST(CreateConcurrencyTest, ManyTasksOneType) {
  auto t = NewTestType();
  Deposit d = MakeDeposit();
  std::vector<std::thread> threads;
  // Each thread writes its own int, which is no data race. A vector<bool> would pack the flags
  // into shared words and break that.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; i++) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      for (int j = 0; j < 200; j++) {
        auto [tx, err] = t->Create("Deposit", &d);
        // The error is tested first, so a failed call is not dereferenced but lowers the count
        // below 200.
        ok[i] += !err && Hex(tx->payload()) == "28010a06080512026162";
      }
    });
  }
  // Joining orders the threads' writes before the comparison.
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 200));
}

}  // namespace
}  // namespace quarnel::types
