/*
 * Pins down the exchange contract's encoded bytes, its registered schema and tables, its error
 * texts and the behaviour of its executor type. The record tests work on messages alone, while the
 * ExchangeTypeTest suite goes through the type that the process-wide registry hands out. That type
 * exists only once a configuration has been built, and it stays bound to the first one, so the
 * suite builds one before its tests and shares it among them. The sell order's bytes are the
 * common yardstick: direct encoding, Create and creation from JSON must all produce them.
 */
#include "plugin/dapp/exchange/types/exchange.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/stop.h"
#include "common/address/address.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/codec/registry.h"
#include "types/config/config.h"
#include "types/config/tables.h"
#include "types/executor.h"
#include "types/pbjson.h"
#include "types/tx.h"

namespace quarnel::exchange {
namespace {

using testhex::Hex;

// Runs fn and gives the message of the Stop it throws. The marker returned otherwise matches no
// expected text, so a missing stop shows up as a plain mismatch; other exceptions pass through.
template <typename F>
std::string StopOf(F&& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

// Sets every field to something other than zero, because zero values are left out of the encoding
// and would go unchecked.
pb::LimitOrder SellOrder() {
  pb::LimitOrder o;
  o.mutable_leftasset()->set_execer("coins");
  o.mutable_leftasset()->set_symbol("zebo");
  o.mutable_rightasset()->set_execer("token");
  o.mutable_rightasset()->set_symbol("MOLT");
  o.set_price(100000000);
  o.set_amount(100000000);
  o.set_op(OpSell);
  return o;
}

// The sell order's ExchangeAction: ty 201, then the limitOrder member.
constexpr std::string_view kSellAction =
    "30c9010a2a0a0d0a05636f696e7312047a65626f120d0a05746f6b656e12044d4f4c54"
    "1880c2d72f2080c2d72f2802";

// ---- Encoding ----

TEST(ExchangeRecordsTest, SellOrderAction) {
  pb::ExchangeAction a;
  *a.mutable_limitorder() = SellOrder();
  // Choosing the member does not set ty; the two are independent, and a payload where they
  // disagree is tested further down.
  a.set_ty(TyLimitOrderAction);
  auto [bytes, err] = codec::Encode(a);
  ASSERT_FALSE(err);
  // 47 bytes correspond to the 94 hex digits of kSellAction. Size has to predict the same length.
  EXPECT_EQ(bytes.size(), 47u);
  EXPECT_EQ(Hex(bytes), kSellAction);
  EXPECT_EQ(codec::Size(a), 47u);
}

TEST(ExchangeRecordsTest, LoadClientOrders) {
  // The load client's payloads, one per side of the order.
  struct Case {
    int32_t op;
    std::string_view payload;
  };
  const Case orders[] = {
      {OpBuy,
       "30c9010a2a0a0d0a05636f696e7312047a65626f120d0a05746f6b656e12044d4f4c54"
       "1880c2d72f2080c2d72f2801"},
      {OpSell, kSellAction},
  };
  for (const Case& c : orders) {
    pb::ExchangeAction a;
    *a.mutable_limitorder() = SellOrder();
    // Overrides the side that SellOrder set. The two expected payloads differ only in their last
    // digit, 1 for buy and 2 for sell.
    a.mutable_limitorder()->set_op(c.op);
    a.set_ty(TyLimitOrderAction);
    EXPECT_EQ(Hex(codec::Encode(a).value), c.payload) << c.op;
  }
}

TEST(ExchangeRecordsTest, RevokeAction) {
  pb::ExchangeAction a;
  a.mutable_revokeorder()->set_orderid(5);
  a.set_ty(TyRevokeOrderAction);
  EXPECT_EQ(Hex(codec::Encode(a).value), "30cb011a020805");
  // An empty member is still written.
  pb::ExchangeAction empty;
  // Calling the mutable accessor is enough to select the member, even with no field set. The
  // member's presence is encoded, while ty, still 0, is not.
  empty.mutable_marketorder();
  EXPECT_EQ(Hex(codec::Encode(empty).value), "1200");
}

TEST(ExchangeRecordsTest, OrderWritesItsMemberLast) {
  pb::Order o;
  o.set_orderid(1);
  // Set second here but written at the end, after the plain fields: the order of the setters has
  // no influence on the bytes.
  o.mutable_limitorder()->set_op(OpBuy);
  o.set_ty(TyLimitOrderAction);
  o.set_executed(2);
  o.set_avg_price(3);
  o.set_balance(4);
  o.set_status(Completed);
  o.set_addr("a");
  o.set_updatetime(5);
  o.set_index(6);
  EXPECT_EQ(Hex(codec::Encode(o).value),
            "080120c90128023003380440014a01615005580612022801");

  // Status, executed and average price at zero are left out.
  pb::Order open;
  // Ordered is 0, so an open order's status leaves no trace in the bytes, and a reader gets it
  // back as the default.
  open.set_orderid(7);
  open.set_ty(TyLimitOrderAction);
  open.set_balance(4);
  open.set_addr("a");
  EXPECT_EQ(Hex(codec::Encode(open).value), "080720c90138044a0161");
}

TEST(ExchangeRecordsTest, OlderFormDecoding) {
  // The older form is set for the schema file by name, so it must hold for the contract's small
  // asset record as well as for the action.
  EXPECT_TRUE(codec::IsOlderForm(pb::ExchangeAction::descriptor()));
  EXPECT_TRUE(codec::IsOlderForm(pb::asset::descriptor()));
  // An undeclared field 9 is read past and not kept.
  const std::string withUnknown("\x30\xcb\x01\x48\x05\x1a\x02\x08\x05", 9);
  pb::ExchangeAction a;
  ASSERT_FALSE(codec::Decode(withUnknown, &a));
  EXPECT_EQ(a.revokeorder().orderid(), 5);
  // Encoding again gives the plain revoke action of the earlier test, which shows that the extra
  // field is gone and not merely hidden.
  EXPECT_EQ(Hex(codec::Encode(a).value), "30cb011a020805");

  // Texts are bytes: no UTF-8 check either way.
  pb::asset bad;
  // Neither byte can occur in valid UTF-8, so a check on encoding or decoding would fail here.
  bad.set_execer("\xff\xfe");
  auto [bytes, err] = codec::Encode(bad);
  EXPECT_FALSE(err);
  EXPECT_EQ(Hex(bytes), "0a02fffe");
  pb::asset back;
  EXPECT_FALSE(codec::Decode(bytes, &back));
  EXPECT_EQ(back.execer(), "\xff\xfe");
}

TEST(ExchangeRecordsTest, LastMemberReadIsSet) {
  // limitOrder{op 1}, then revokeOrder{orderID 5}.
  const std::string two("\x0a\x02\x28\x01\x1a\x02\x08\x05", 8);
  pb::ExchangeAction a;
  ASSERT_FALSE(codec::Decode(two, &a));
  // The action has room for one member only, so reading the revoke order discards the limit order
  // read before it.
  EXPECT_EQ(a.value_case(), pb::ExchangeAction::kRevokeOrder);
  // The same member twice: the second replaces the first.
  const std::string twice("\x1a\x02\x08\x05\x1a\x00", 6);
  // The action still holds order ID 5 from the decode above, and the first copy in these bytes
  // carries 5 as well. The 0 expected below therefore shows that nothing is merged from either;
  // protobuf's own parser would merge the two copies and keep 5.
  ASSERT_FALSE(codec::Decode(twice, &a));
  EXPECT_EQ(a.value_case(), pb::ExchangeAction::kRevokeOrder);
  EXPECT_EQ(a.revokeorder().orderid(), 0);
}

TEST(ExchangeRecordsTest, JSONNames) {
  pb::Order o;
  o.set_avg_price(3);
  auto [json, err] = types::PBToJSON(&o);
  ASSERT_FALSE(err);
  // 64-bit integers appear as strings and 32-bit ones as numbers. Zero fields are printed, but the
  // unset order member is missing altogether.
  EXPECT_EQ(json, R"({"orderID":"0","ty":0,"executed":"0","AVGPrice":"3",)"
                  R"("balance":"0","status":0,"addr":"","updateTime":"0",)"
                  R"("index":"0"})");
}

// ---- Registration and tables ----

TEST(ExchangeRegistrationTest, RecordsAndSchemaFile) {
  // Listed in the order of declaration, since the loop compares by position; moving a record
  // within the schema breaks this test.
  const char* names[] = {"Exchange",
                         "ExchangeAction",
                         "LimitOrder",
                         "MarketOrder",
                         "RevokeOrder",
                         "asset",
                         "Order",
                         "QueryMarketDepth",
                         "MarketDepth",
                         "MarketDepthList",
                         "QueryHistoryOrderList",
                         "QueryOrder",
                         "QueryOrderList",
                         "OrderList",
                         "ReceiptExchange"};
  const auto* file = pb::ExchangeAction::descriptor()->file();
  // Must hold before the loop, which reads positions 0 to 14 without checking again.
  ASSERT_EQ(file->message_type_count(), 15);
  for (int i = 0; i < 15; i++) {
    EXPECT_EQ(file->message_type(i)->name(), names[i]);
    const auto* proto = codec::FindType(std::string("types.") + names[i]);
    ASSERT_NE(proto, nullptr) << names[i];
    // The registry has to hand out the very descriptor that is linked in, not an equal copy.
    EXPECT_EQ(proto->GetDescriptor(), file->message_type(i));
  }
  // The two names differ only in the case of one letter, so a lookup that ignored case would mix
  // up the contract's record with the framework's.
  EXPECT_NE(codec::FindType("types.asset"), codec::FindType("types.Asset"));
  EXPECT_EQ(codec::FindType("types.Asset")->GetDescriptor()->file()->name(),
            "transaction.proto");

  google::protobuf::FileDescriptorProto fdp;
  // Reads the compressed descriptor back, so the registered form of the schema is checked and not
  // just the generated classes.
  ASSERT_FALSE(codec::ParseFileDescriptorGz(
      codec::FileDescriptorGz("exchange.proto"), &fdp));
  EXPECT_EQ(fdp.name(), "exchange.proto");
  EXPECT_EQ(fdp.package(), "types");
  EXPECT_EQ(fdp.syntax(), "proto3");
  EXPECT_EQ(fdp.dependency_size(), 0);
  ASSERT_EQ(fdp.service_size(), 1);
  EXPECT_EQ(fdp.service(0).name(), "exchange");
  EXPECT_EQ(fdp.service(0).method_size(), 0);
  // The index is the record's position counted from 0: Order is the seventh name in the list
  // above, hence 6.
  EXPECT_EQ(codec::Descriptor(pb::Order()).index, std::vector<int>{6});
}

TEST(ExchangeRegistrationTest, ActionAndLogTables) {
  // Compares the whole map, so an added action fails the test just as a missing one does.
  EXPECT_EQ(actionMap(), (types::TypeMap{{"LimitOrder", 201},
                                         {"MarketOrder", 202},
                                         {"RevokeOrder", 203}}));
  ASSERT_EQ(logMap().size(), 3u);
  EXPECT_EQ(logMap().at(201).Name, "TyLimitOrderLog");
  EXPECT_EQ(logMap().at(202).Name, "TyMarketOrderLog");
  EXPECT_EQ(logMap().at(203).Name, "TyRevokeOrderLog");
  for (const auto& [ty, info] : logMap()) {
    // Compares addresses: all three logs share the one default instance of ReceiptExchange.
    EXPECT_EQ(info.Ty, &pb::ReceiptExchange::default_instance()) << ty;
  }
}

// Texts are compared exactly, odd spellings and double spaces included, so tidying one in the
// header breaks this test.
TEST(ExchangeRegistrationTest, ErrorTexts) {
  struct Case {
    const Error* err;
    std::string_view text;
  } cases[] = {
      {&ErrAssetAmount, "The asset amount is not valid!"},
      {&ErrAssetPrice, "The asset price is not valid!"},
      {&ErrAssetOp, "The asset op is not define!"},
      {&ErrAssetBalance, "Insufficient balance!"},
      {&ErrOrderSatus, "The order status is reovked or completed!"},
      {&ErrAddr, "Wrong Addr!"},
      {&ErrAsset,
       "The asset's execer or symbol can't be nil,The same assets cannot be "
       "exchanged!"},
      {&ErrCount, "The param count can't large  20"},
      {&ErrDirection, "The direction only 0 or 1!"},
      {&ErrStatus, "The status only in  0 , 1, 2!"},
      {&ErrOrderID, "Wrong OrderID!"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(cases[i].err->message(), cases[i].text);
    // Compares each error with those before it, 55 pairs for the 11 values, so no two may count as
    // equal.
    for (size_t j = 0; j < i; j++) EXPECT_FALSE(*cases[i].err == *cases[j].err);
  }
}

// ---- Through the exchange's executor type ----

class ExchangeTypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The first configuration of the process registers the exchange's type
    // and binds it to that configuration.
    cfg_ = config::NewQuarnelConfig("Title=\"local\"\n");
    // Has to follow the configuration, because building that runs the callback that registers the
    // type.
    type_ = types::LoadExecutorType(ExchangeX);
  }
  // Fills in only what decoding needs; the transaction is neither completed nor signed.
  static pb::Transaction TxOf(const pb::ExchangeAction& a) {
    pb::Transaction tx;
    tx.set_execer(std::string(ExchangeX));
    tx.set_payload(codec::Encode(a).value);
    return tx;
  }
  static inline config::QuarnelConfigPtr cfg_;
  // Points at the type kept by the registry; the suite does not own it and must not delete it.
  static inline types::ExecutorType* type_ = nullptr;
};

TEST_F(ExchangeTypeTest, RegisteredAtStartAndBound) {
  // Checks the position too: the exchange has to be the last name appended to the list.
  EXPECT_EQ(config::AllowUserExec().back(), "exchange");
  ASSERT_NE(type_, nullptr);
  EXPECT_NE(dynamic_cast<ExchangeType*>(type_), nullptr);
  EXPECT_EQ(type_->GetChild(), type_);
  EXPECT_EQ(type_->GetConfig(), cfg_);
  EXPECT_EQ(cfg_->GetDappFork("exchange", "Enable"), 0);
  auto payload = type_->GetPayload();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->GetDescriptor(), pb::ExchangeAction::descriptor());
  // Compares addresses, so the type must return the shared tables themselves and not copies.
  EXPECT_EQ(&type_->GetTypeMap(), &actionMap());
  EXPECT_EQ(&type_->GetLogMap(), &logMap());

  // Every later configuration gets the fork too, but the type stays bound
  // to the first one.
  auto later = config::NewQuarnelConfig("Title=\"local\"\n");
  EXPECT_EQ(later->GetDappFork("exchange", "Enable"), 0);
  EXPECT_EQ(types::LoadExecutorType(ExchangeX), type_);
  EXPECT_EQ(type_->GetConfig(), cfg_);
}

TEST_F(ExchangeTypeTest, CallbacksFiledOnce) {
  // The init step filed both callbacks when the process started, so this second attempt stops, and
  // StopOf turns the stop into text.
  EXPECT_EQ(StopOf([] { config::RegFork(ExchangeX, InitFork); }),
            "config: Register Init called twice for driver exchange");
  EXPECT_EQ(StopOf([] { config::RegExec(ExchangeX, InitExecutor); }),
            "config: Register Exec called twice for driver exchange");
}

TEST_F(ExchangeTypeTest, CreateSellOrder) {
  pb::LimitOrder order = SellOrder();
  // Takes the bare order, wraps it in an ExchangeAction and sets ty from the name, which is why
  // the payload equals the one built by hand. The executor's name stays empty until FormatTx.
  auto [tx, err] = type_->Create("LimitOrder", &order);
  ASSERT_FALSE(err);
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(Hex(tx->payload()), kSellAction);
  EXPECT_EQ(tx->execer(), "");

  // Fills in the executor's name and its address but must leave the payload as it was.
  auto [done, err2] = types::FormatTx(*cfg_, ExchangeX, tx.get());
  ASSERT_FALSE(err2);
  EXPECT_EQ(tx->execer(), "exchange");
  EXPECT_EQ(Hex(tx->payload()), kSellAction);
  EXPECT_EQ(tx->to(), address::ExecAddress("exchange"));
}

TEST_F(ExchangeTypeTest, Tables) {
  std::vector<std::string> keys;
  // Each action appears twice, under its plain name and with Value_ in front. The plain name leads
  // to the member's record, the other to the wrapper around it, as the checks below show for
  // LimitOrder.
  for (const auto& [k, v] : type_->GetValueTypeMap()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "LimitOrder", "MarketOrder", "RevokeOrder", "Value_LimitOrder",
                "Value_MarketOrder", "Value_RevokeOrder"}));
  EXPECT_EQ(type_->GetValueTypeMap().at("Value_LimitOrder").Name(),
            "types.ExchangeAction_LimitOrder");
  EXPECT_EQ(type_->GetValueTypeMap().at("LimitOrder").descriptor(),
            pb::LimitOrder::descriptor());
}

TEST_F(ExchangeTypeTest, DecodeEachAction) {
  pb::ExchangeAction limit;
  *limit.mutable_limitorder() = SellOrder();
  limit.set_ty(TyLimitOrderAction);
  pb::ExchangeAction market;
  market.mutable_marketorder()->set_amount(3);
  market.set_ty(TyMarketOrderAction);
  pb::ExchangeAction revoke;
  revoke.mutable_revokeorder()->set_orderid(5);
  revoke.set_ty(TyRevokeOrderAction);
  struct Case {
    const pb::ExchangeAction* a;
    const char* name;
    const char* action_name;
    // The limit and market orders report their own amount; a revoke order has none and reports 0.
    int64_t amount;
  } cases[] = {
      {&limit, "LimitOrder", "limitOrder", 100000000},
      {&market, "MarketOrder", "marketOrder", 3},
      {&revoke, "RevokeOrder", "revokeOrder", 0},
  };
  for (const auto& c : cases) {
    pb::Transaction tx = TxOf(*c.a);
    types::PayloadValue pv = type_->DecodePayloadValue(tx);
    ASSERT_FALSE(pv.err) << c.name;
    EXPECT_EQ(pv.name, c.name);
    EXPECT_EQ(pv.value->GetDescriptor()->name(), c.name);
    // ActionName starts with a small letter, while the name from DecodePayloadValue is spelled as
    // in the action table.
    EXPECT_EQ(type_->ActionName(tx), c.action_name);
    auto [amount, err] = type_->Amount(tx);
    EXPECT_FALSE(err);
    EXPECT_EQ(amount, c.amount);
    // Not a transfer action: no assets.
    EXPECT_TRUE(type_->GetAssets(tx).value.empty());
  }
  types::PayloadValue pv = type_->DecodePayloadValue(TxOf(limit));
  // The decoded value is the inner limit order, not the ExchangeAction around it.
  EXPECT_TRUE(codec::Equal(pv.value.get(), &limit.limitorder()));
}

TEST_F(ExchangeTypeTest, MalformedAndMismatchedPayloads) {
  pb::ExchangeAction wrongTy;
  *wrongTy.mutable_limitorder() = SellOrder();
  // The member is a limit order but ty says market order. Decoding refuses the mismatch, whereas
  // ActionName goes by ty alone and still answers "marketOrder".
  wrongTy.set_ty(TyMarketOrderAction);
  EXPECT_EQ(type_->DecodePayloadValue(TxOf(wrongTy)).err,
            config::ErrActionNotSupport);
  EXPECT_EQ(type_->ActionName(TxOf(wrongTy)), "marketOrder");

  pb::Transaction empty;
  // An empty payload has its own error and the name "unknown", which sets it apart from a payload
  // that is present but broken.
  EXPECT_EQ(type_->DecodePayloadValue(empty).err, config::ErrDecode);
  EXPECT_EQ(type_->ActionName(empty), "unknown");

  pb::Transaction truncated;
  std::string bytes = codec::Encode(wrongTy).value;
  // Dropping the last byte cuts into the limit order. The ty before it is still intact, yet
  // ActionName does not use it and answers "unknown-err"; the error is the decoder's own rather
  // than ErrDecode.
  truncated.set_payload(bytes.substr(0, bytes.size() - 1));
  EXPECT_TRUE(type_->DecodePayloadValue(truncated).err);
  EXPECT_NE(type_->DecodePayloadValue(truncated).err, config::ErrDecode);
  EXPECT_EQ(type_->ActionName(truncated), "unknown-err");
}

TEST_F(ExchangeTypeTest, CreationPaths) {
  // Without any JSON the action is built around an empty record, so the revoke order has ID 0 and
  // its member has length 0.
  auto [tx, err] = type_->CreateTx("RevokeOrder", std::nullopt);
  ASSERT_FALSE(err);
  EXPECT_EQ(Hex(tx->payload()), "30cb011a00");
  // Price is given as a number and amount as a string; both forms are accepted and lead to the
  // same bytes.
  auto [fromJson, err2] = type_->CreateTx(
      "LimitOrder", R"({"leftAsset":{"execer":"coins","symbol":"zebo"},)"
                    R"("rightAsset":{"execer":"token","symbol":"MOLT"},)"
                    R"("price":100000000,"amount":"100000000","op":2})");
  ASSERT_FALSE(err2);
  EXPECT_EQ(Hex(fromJson->payload()), kSellAction);

  pb::RevokeOrder revoke;
  // A known action with the wrong kind of record is a bad parameter; an unknown action name, as in
  // the next check, is unsupported.
  EXPECT_EQ(type_->Create("LimitOrder", &revoke).err, config::ErrInvalidParam);
  EXPECT_EQ(type_->Create("Transfer", &revoke).err,
            config::ErrActionNotSupport);
  pb::CreateTx req;
  req.set_amount(1);
  EXPECT_EQ(type_->AssertCreate(req).err, config::ErrActionNotSupport);
  auto [rec, err3] = type_->GetAction("MarketOrder");
  ASSERT_FALSE(err3);
  EXPECT_EQ(rec->GetDescriptor(), pb::MarketOrder::descriptor());
}

TEST_F(ExchangeTypeTest, ReceiptLogs) {
  pb::ReceiptExchange r;
  r.mutable_order()->set_orderid(9);
  r.set_index(4);
  const std::string bytes = codec::Encode(r).value;
  // The three logs carry the same record type, so one encoded receipt serves for all of them.
  for (int64_t ty : {TyLimitOrderLog, TyMarketOrderLog, TyRevokeOrderLog}) {
    auto log = types::LoadLog(ExchangeX, ty);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->Name(), logMap().at(ty).Name);
    auto [value, err] = types::DecodeLog(ExchangeX, ty, bytes);
    ASSERT_FALSE(err);
    // A decoded log holds either a record or a text, and std::get throws if it is not a record.
    const auto& rec =
        std::get<std::unique_ptr<google::protobuf::Message>>(value);
    ASSERT_EQ(rec->GetDescriptor(), pb::ReceiptExchange::descriptor());
    EXPECT_TRUE(codec::Equal(rec.get(), &r));
  }
  // The raw-text log of the system table is still there for the exchange.
  auto [text, err] = types::DecodeLog(ExchangeX, config::TyLogErr, "boom");
  ASSERT_FALSE(err);
  EXPECT_EQ(std::get<std::string>(text), "boom");
}

}  // namespace
}  // namespace quarnel::exchange
