/*
 * Checks the exchange contract from the outside: how it is registered, which transactions CheckTx
 * refuses and with which error, and how a driver behaves when a store was never set. The tests
 * build records with the testutil helpers, encode them into payloads and go through the driver's
 * public calls, so decoding is exercised along with the checks. Each test calls Cfg() before it
 * needs the contract, because the first call in the process runs Init and a test may be run alone.
 * A Stop is an exception here, and StopOf turns it into text that can be compared.
 */
#include "plugin/dapp/exchange/executor/exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "base/stop.h"
#include "common/address/address.h"
#include "plugin/dapp/exchange/executor/executor_test_util.h"
#include "system/dapp/register.h"
#include "testing/hex.h"
#include "types/config/errors.h"
#include "types/config/tables.h"
#include "types/executor.h"
#include "types/tx.h"

namespace quarnel::exchange {
namespace {

using testhex::Hex;
using namespace testutil;  // NOLINT

// Gives the message of the Stop that fn throws, or the marker "<no stop>" when fn returns
// normally. Only Stop is caught; another exception passes through and fails the test.
template <typename F>
std::string StopOf(F&& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

// ---- Registration ----

TEST(ExchangeRegistration, AllowedNameForkAndDriver) {
  const auto& cfg = Cfg();
  EXPECT_TRUE(config::IsAllowUserExec("exchange"));
  EXPECT_EQ(cfg->GetDappFork("exchange", "Enable"), 0);
  const auto& drivers = dapp::RegistedExecDriver();
  auto it = drivers.find("exchange");
  ASSERT_NE(it, drivers.end());
  EXPECT_EQ(it->second->height, 0);
  // The driver can be found by the contract's address as well as by its name.
  ASSERT_TRUE(dapp::ExecDrivers().contains(address::ExecAddress("exchange")));

  auto d = it->second->create();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetName(), "exchange");
  EXPECT_EQ(d->GetDriverName(), "exchange");
  EXPECT_EQ(GetName(), "exchange");
  EXPECT_EQ(d->ExecutorOrder(), 1);
  auto payload = d->GetPayloadValue();
  ASSERT_NE(payload, nullptr);
  EXPECT_TRUE(d->HasPayloadValue());
  // A generated message type has one descriptor object, so equal pointers prove that the payload
  // is an ExchangeAction.
  EXPECT_EQ(payload->GetDescriptor(), pb::ExchangeAction::descriptor());
  EXPECT_EQ(d->GetExecutorType(), types::LoadExecutorType("exchange"));
}

// Cfg() has to come first: it makes the one permitted Init call, so the call inside the lambda is
// the second and must stop.
TEST(ExchangeRegistration, SecondInitStops) {
  const auto& cfg = Cfg();
  EXPECT_EQ(StopOf([&] { Init("exchange", cfg, std::nullopt); }),
            "Execute: Register called twice for driver exchange");
}

TEST(ExchangeRegistration, HandlersHandedToTheType) {
  Cfg();
  types::ExecutorType* ety = types::LoadExecutorType("exchange");
  ASSERT_NE(ety, nullptr);
  for (const char* name : {"ExecLocal_LimitOrder", "ExecLocal_MarketOrder",
                           "ExecLocal_RevokeOrder", "GetLimitOrder", "GetTy"}) {
    EXPECT_TRUE(ety->GetExecFuncMap().Has(name)) << name;
  }
  // The undo step is the driver's own, for every action.
  EXPECT_FALSE(ety->GetExecFuncMap().Has("ExecDelLocal_LimitOrder"));
}

// The load client's road: configuration, Init, the registered type, and a
// sell order's transaction.
TEST(ExchangeRegistration, LoadClientRoad) {
  const auto& cfg = Cfg();
  types::ExecutorType* ety = types::LoadExecutorType("exchange");
  ASSERT_NE(ety, nullptr);
  EXPECT_NE(dynamic_cast<ExchangeType*>(ety), nullptr);
  EXPECT_EQ(ety->GetConfig(), cfg);
  pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  auto [tx, err] = ety->Create("LimitOrder", &sell);
  ASSERT_FALSE(err);
  ASSERT_NE(tx, nullptr);
  // The 47 bytes are 3 for ty (30 c9 01), 2 for the order's tag and length (0a 2a), and 42 for the
  // order. Those 42 are two assets of 15 bytes each, price and amount of 5 each, and op of 2. The
  // ty is written ahead of the order, which the cut payload in OtherActionsAndPayloads relies on.
  EXPECT_EQ(tx->payload().size(), 47u);
  EXPECT_EQ(Hex(tx->payload()),
            "30c9010a2a0a0d0a05636f696e7312047a65626f120d0a05746f6b656e12044d"
            "4f4c541880c2d72f2080c2d72f2802");
  auto [done, ferr] = types::FormatTx(*cfg, "exchange", tx.get());
  ASSERT_FALSE(ferr);
  EXPECT_EQ(tx->to(), address::ExecAddress("exchange"));
}

// ---- CheckTx ----

TEST(ExchangeCheckTx, ChecksInOrder) {
  Cfg();
  // No API or store is set on this driver, so CheckTx has to answer from the transaction alone.
  auto d = NewExchange();
  pb::asset noSymbol = Asset("token", "");
  struct Case {
    const char* name;
    pb::LimitOrder order;
    Error want;
  } cases[] = {
      {"valid buy", Limit(kUnit, kUnit, OpBuy), nullptr},
      {"valid sell", Limit(kUnit, kUnit, OpSell), nullptr},
      {"token pair",
       Limit(kUnit, kUnit, OpBuy, Asset("token", "A"), Asset("token", "B")),
       nullptr},
      {"both coins", Limit(kUnit, kUnit, OpBuy, Zebo(), Asset("coins", "MOLT")),
       ErrAsset},
      {"same symbol",
       Limit(kUnit, kUnit, OpBuy, Zebo(), Asset("token", "zebo")), ErrAsset},
      {"empty symbol", Limit(kUnit, kUnit, OpBuy, Zebo(), noSymbol), ErrAsset},
      {"empty execer", Limit(kUnit, kUnit, OpBuy, Asset("", "zebo"), Molt()),
       ErrAsset},
      {"colon in left symbol",
       Limit(kUnit, kUnit, OpBuy, Asset("coins", "a:b"), Molt()), ErrAsset},
      {"colon in right symbol",
       Limit(kUnit, kUnit, OpBuy, Zebo(), Asset("token", "M:2")), ErrAsset},
      {"price 0", Limit(0, kUnit, OpBuy), ErrAssetPrice},
      {"price 1", Limit(1, kUnit, OpBuy), nullptr},
      {"price max", Limit(MaxPrice, kUnit, OpBuy), nullptr},
      {"price over max", Limit(MaxPrice + 1, kUnit, OpBuy), ErrAssetPrice},
      {"amount under min", Limit(kUnit, kUnit - 1, OpBuy), ErrAssetAmount},
      {"amount max", Limit(kUnit, MaxAmount - 1, OpBuy), nullptr},
      {"amount at bound", Limit(kUnit, MaxAmount, OpBuy), ErrAssetAmount},
      {"op 3", Limit(kUnit, kUnit, 3), ErrAssetOp},
      {"op 0", Limit(kUnit, kUnit, 0), ErrAssetOp},
      // Price is tested before amount, the pair before both.
      {"price 0, amount 1", Limit(0, 1, OpBuy), ErrAssetPrice},
      {"bad pair, price 0, amount 1",
       Limit(0, 1, 3, Zebo(), Asset("coins", "MOLT")), ErrAsset},
      {"bad amount and op", Limit(kUnit, 1, 3), ErrAssetAmount},
  };
  // Most rows break one field of a valid order, so a failure points at one check; the last rows
  // break several to fix the order pair, price, amount, op. The upper bounds differ: MaxPrice
  // itself passes, while MaxAmount is refused and MaxAmount - 1 is the largest amount taken.
  for (const auto& c : cases) {
    pb::Transaction tx = LimitTx(c.order);
    // No target address is looked at.
    tx.set_to("anything");
    EXPECT_EQ(d->CheckTx(tx, 0), c.want) << c.name;
  }
}

TEST(ExchangeCheckTx, OtherActionsAndPayloads) {
  Cfg();
  auto d = NewExchange();
  pb::ExchangeAction market;
  market.mutable_marketorder()->set_amount(kUnit);
  market.set_ty(TyMarketOrderAction);
  // Market orders are refused here even though an ExecLocal_MarketOrder handler is registered.
  EXPECT_EQ(d->CheckTx(TxOf(market), 0), config::ErrActionNotSupport);
  // The order id is not judged at this stage, so even id 0 passes.
  EXPECT_FALSE(d->CheckTx(RevokeTx(0), 0));
  EXPECT_FALSE(d->CheckTx(pb::Transaction(), 0));

  // A limit order without its record or its assets is a bad pair.
  pb::ExchangeAction bare;
  // Only ty is set, so the choice of check follows ty and not the member that is present.
  bare.set_ty(TyLimitOrderAction);
  EXPECT_EQ(d->CheckTx(TxOf(bare), 0), ErrAsset);
  pb::LimitOrder noLeft = Limit(kUnit, kUnit, OpBuy);
  noLeft.clear_leftasset();
  EXPECT_EQ(d->CheckTx(LimitTx(noLeft), 0), ErrAsset);

  // A payload that does not decode is checked as far as it was read: the
  // ty came first, then the member was cut short.
  pb::Transaction cut = LimitTx(Limit(kUnit, kUnit, OpBuy));
  // Ten bytes keep the 3 of ty, the order's tag and length, and 5 of its 42 bytes.
  cut.set_payload(cut.payload().substr(0, 10));
  EXPECT_EQ(d->CheckTx(cut, 0), ErrAsset);
  pb::Transaction garbage;
  // Three bytes with the continuation bit set never complete a field tag, so ty stays 0 and the
  // result is that of the empty transaction above.
  garbage.set_payload("\xff\xff\xff");
  EXPECT_FALSE(d->CheckTx(garbage, 0));
}

// ---- A driver whose stores were never set ----

TEST(ExchangeWithoutStores, EveryStepAndQueryGivesAnError) {
  client::MemQueueAPI api(Cfg());
  db::MemKV state;
  db::MemKV local;
  struct Case {
    const char* name;
    db::KV* state;
    db::KVDB* local;
  } cases[] = {
      {"no state store", nullptr, &local},
      {"no local store", &state, nullptr},
      {"neither store", nullptr, nullptr},
  };
  pb::QueryOrder order;
  order.set_orderid(1);
  pb::QueryMarketDepth depth;
  *depth.mutable_leftasset() = Zebo();
  *depth.mutable_rightasset() = Molt();
  depth.set_op(OpBuy);
  pb::QueryHistoryOrderList history;
  *history.mutable_leftasset() = Zebo();
  *history.mutable_rightasset() = Molt();
  pb::QueryOrderList list;
  list.set_address(kAddrA);
  const pb::Transaction limit = LimitTx(Limit(kUnit, kUnit, OpBuy));
  // The receipt has ty 2 and a limit order log; without both, execLocal would return an empty set
  // before it touched the tables.
  const pb::ReceiptData placed =
      ReceiptOf(Placed(OrderOf(1, Limit(kUnit, kUnit, OpBuy), kUnit)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<dapp::Driver> d = NewExchange();
    d->SetAPI(&api);
    // A missing store is left unset rather than passed as null, so the driver keeps the state it
    // was created in.
    if (c.state != nullptr) d->SetStateDB(c.state);
    if (c.local != nullptr) d->SetLocalDB(c.local);
    d->SetEnv(10, 1700000000, 0);

    // QueryOrder gives the same error in all three cases, so lacking either store is enough.
    EXPECT_EQ(StopOf([&] {
                auto [r, err] =
                    d->Query("QueryOrder", codec::Encode(order).value);
                EXPECT_EQ(err, config::ErrNotInited);
                EXPECT_EQ(r, nullptr);
              }),
              "<no stop>");
    // These three queries are tried only without a local store; the row that lacks just the state
    // store skips them.
    if (c.local == nullptr) {
      for (auto entry :
           {std::pair<const char*, const google::protobuf::Message*>{
                "QueryMarketDepth", &depth},
            {"QueryHistoryOrderList", &history},
            {"QueryOrderList", &list}}) {
        // Named copies: clang does not capture structured bindings.
        const char* name = entry.first;
        const google::protobuf::Message* param = entry.second;
        EXPECT_EQ(StopOf([&] {
                    auto [r, err] = d->Query(name, codec::Encode(*param).value);
                    EXPECT_EQ(err.message(), "list only support KVDB interface")
                        << name;
                  }),
                  "<no stop>")
            << name;
      }
    }
    EXPECT_EQ(StopOf([&] { EXPECT_FALSE(d->Exec(limit, 0).err.ok()); }),
              "<no stop>");
    // The result is dropped because it differs by case: without a local store execLocal panics and
    // the dispatch makes that an empty set. What counts is that no Stop gets out.
    EXPECT_EQ(StopOf([&] { (void)d->ExecLocal(limit, &placed, 0); }),
              "<no stop>");
    // Unlike ExecLocal, the undo step reports the missing store as an error, which comes from
    // reading the rollback record; the receipt passed in is ignored.
    if (c.local == nullptr) {
      EXPECT_EQ(StopOf([&] {
                  EXPECT_EQ(d->ExecDelLocal(limit, &placed, 0).err,
                            config::ErrNotInited);
                }),
                "<no stop>");
    }
  }
}

}  // namespace
}  // namespace quarnel::exchange
