// The local steps over in-memory stores: known keys and values, the book's
// changes per receipt, the undo step, and the failure paths.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/db/mem_kv.h"
#include "plugin/dapp/exchange/executor/book.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/executor/executor_test_util.h"
#include "testing/hex.h"
#include "types/config/errors.h"
#include "types/tx.h"

namespace quarnel::exchange {
namespace {

using testhex::Hex;
using testhex::Unhex;
using namespace testutil;  // NOLINT

// The value SatAdd holds a level at when its sum would overflow.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// The level most tests work on: sells (op 2) at price 10^8, padded to 16 digits so that keys sort
// in price order.
const std::string kDepthKey =
    "LODB-exchange-depth-d-zebo:MOLT:2:0000000100000000";
// Key of an open order's own row. The id is padded to 22 digits, so byte order is also numeric
// order.
std::string OrderKey(int64_t id) {
  return "LODB-exchange-order-d-" + IDKey(id);
}
// Key of the index entry that RestingAmount lists to recount a level. Its value is the order's
// primary key, not the order itself.
std::string MarketKey(int32_t op, int64_t price, int64_t id) {
  return fmt::format(
      "LODB-exchange-order-m-market_order-zebo:MOLT:{}:{:016d}-{}", op, price,
      IDKey(id));
}
// The default status 0 is that of an open order.
std::string AddrKey(int64_t id, const std::string& addr = kAddrA,
                    int status = 0) {
  return fmt::format("LODB-exchange-order-m-addr_status-{}:{}-{}", addr, status,
                     IDKey(id));
}
// History rows are keyed by the position at which an order left the book, not by order id: a match
// filled at index r is found at r + 1 or later.
std::string HistoryKey(int64_t pos) {
  return "LODB-exchange-history-d-" + IDKey(pos);
}

// Expected amounts are read through the depth query, but rows by their literal key, so a change of
// key layout fails these tests even if the tables still agree with themselves.
class ExecLocalTest : public BookTest {
 protected:
  // Returns -1 when the level cannot be read, which tells a removed level from one stored with
  // amount 0.
  int64_t DepthAmount(int32_t op, int64_t price) {
    auto [d, err] = queryMarketDepth(&local_, Zebo(), Molt(), op, price);
    return err ? -1 : d.amount();
  }
  // A row's value is an 8-byte length, the primary key and then the encoded record. DecodeRow
  // splits these, and only the data part is an Order.
  pb::Order Stored(const std::string& key) {
    auto [value, err] = local_.Get(key);
    EXPECT_FALSE(err) << key;
    auto [parts, derr] = table::DecodeRow(value);
    EXPECT_FALSE(derr);
    pb::Order o;
    EXPECT_FALSE(codec::Decode(parts.data, &o));
    return o;
  }
};

// A resting sell of 10^8 at 10^8 placed at height 10, index 2. Expected
// bytes were encoded by hand, the hash with python3 hashlib.
TEST_F(ExecLocalTest, KnownKeysAndValuesOfARestingSell) {
  // The position is 10 * 10^9 + 2 * 10^4. Its last four digits are free, which leaves room for the
  // history positions index + 1, index + 2 and so on that updateMatchOrders gives to filled
  // orders.
  const int64_t id = Position(10, 2);
  ASSERT_EQ(id, 10000020000);
  pb::Transaction tx = LimitTx(Limit(kUnit, kUnit, OpSell));
  std::vector<pb::KeyValue> kvs = Local(
      tx, ReceiptOf(Placed(OrderOf(id, Limit(kUnit, kUnit, OpSell), kUnit))));
  const std::string pk = "0000000000010000020000";
  const std::string order =
      "08a0e4b0a02520c9013880c2d72f4a22313271796f6361794e46374c76364339715734"
      "61767873324537553431664b5366765080e2cfaa0658a0e4b0a025122a0a0d0a05636f"
      "696e7312047a65626f120d0a05746f6b656e12044d4f4c541880c2d72f2080c2d72f28"
      "02";
  struct Want {
    std::string key;
    std::string value_hex;
  } want[] = {
      {kDepthKey,
       "1c000000000000007a65626f3a4d4f4c543a323a303030303030303130303030303030"
       "300a0d0a05636f696e7312047a65626f120d0a05746f6b656e12044d4f4c541880c2d7"
       "2f2080c2d72f2802"},
      {"LODB-exchange-order-d-" + pk, "1600000000000000" + Hex(pk) + order},
      {"LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" + pk,
       Hex(pk)},
      {"LODB-exchange-order-m-addr_status-"
       "12qyocayNF7Lv6C9qW4avxs2E7U41fKSfv:0-" +
           pk,
       Hex(pk)},
      {Unhex("4c4f44422d65786368616e67652d726f6c6c6261636b2d9e552e2f6ab136e2e89"
             "012a37e9a898523ed683f68f600a7bb9afb6cc33b9eb2"),
       "080d12a10212340a324c4f44422d65786368616e67652d64657074682d642d7a65626f"
       "3a4d4f4c543a323a30303030303030313030303030303030122e0a2c4c4f44422d6578"
       "6368616e67652d6f726465722d642d3030303030303030303030313030303030323030"
       "303012580a564c4f44422d65786368616e67652d6f726465722d6d2d6d61726b65745f"
       "6f726465722d7a65626f3a4d4f4c543a323a303030303030303130303030303030302d"
       "30303030303030303030303130303030303230303030125f0a5d4c4f44422d65786368"
       "616e67652d6f726465722d6d2d616464725f7374617475732d313271796f6361794e46"
       "374c7636433971573461767873324537553431664b5366763a302d3030303030303030"
       "3030303130303030303230303030"},
  };
  // The order is fixed: updateIndex saves depth, then orders, then history (nothing here), and
  // AddRollbackKV puts its record last. The size is asserted first because the loop indexes want
  // by the position in kvs.
  ASSERT_EQ(kvs.size(), std::size(want));
  for (size_t i = 0; i < kvs.size(); i++) {
    EXPECT_EQ(kvs[i].key(), want[i].key) << i;
    EXPECT_EQ(Hex(kvs[i].value()), want[i].value_hex) << i;
    EXPECT_EQ(Hex(local_.Get(want[i].key).value), want[i].value_hex) << i;
  }
  // An equal count shows that no key beyond the expected five was written.
  EXPECT_EQ(local_.size(), std::size(want));

  // Undoing restores the empty store exactly: four deletions, then the
  // record's.
  auto undo = Undo(tx);
  ASSERT_EQ(undo.size(), 5u);
  EXPECT_EQ(undo.back().key(), want[4].key);
  EXPECT_TRUE(local_.Snapshot().empty());
}

// One receipt here rewrites, deletes and inserts rows, so the undo has to reverse all three. The
// level goes from 3 units to 1, a moves to history, b is rewritten with 1 unit left, and the buy
// gets a history row.
TEST_F(ExecLocalTest, UndoRestoresEveryKey) {
  const pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  const int64_t a = Position(10, 1), b = Position(10, 2), r = Position(11, 0);
  Rest(OrderOf(a, sell, kUnit));
  Rest(OrderOf(b, Limit(kUnit, 2 * kUnit, OpSell), 2 * kUnit, Ordered, kAddrB));
  const auto before = local_.Snapshot();

  // A buy of 2 units fills a and half of b.
  pb::Order ma = OrderOf(a, sell, 0, Completed);
  // executed is the quantity updateMatchOrders takes off the level, while balance is what stays
  // open. The two are set separately, since the step does not derive one from the other.
  ma.set_executed(kUnit);
  pb::Order mb =
      OrderOf(b, Limit(kUnit, 2 * kUnit, OpSell), kUnit, Ordered, kAddrB);
  mb.set_executed(kUnit);
  pb::Order buy =
      OrderOf(r, Limit(kUnit, 2 * kUnit, OpBuy), 0, Completed, kAddrB);
  pb::Transaction tx = LimitTx(buy.limitorder());
  // The rollback record is keyed by the transaction's hash, so the nonce gives this transaction a
  // record of its own.
  tx.set_nonce(77);
  Local(tx, ReceiptOf(Placed(buy, {ma, mb})));
  // Without a visible change here, the comparison after the undo would prove nothing.
  EXPECT_NE(local_.Snapshot(), before);

  Undo(tx);
  EXPECT_EQ(local_.Snapshot(), before);
  // Undoing again finds no record and writes nothing.
  EXPECT_TRUE(Undo(tx).empty());
  EXPECT_EQ(local_.Snapshot(), before);
}

// An order joining an existing level adds its balance to the stored amount: 1 unit + 1 unit = 2.
TEST_F(ExecLocalTest, SecondOrderAtALevel) {
  const pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  Rest(OrderOf(Position(10, 1), sell, kUnit));
  pb::Transaction tx = LimitTx(sell);
  tx.set_nonce(2);
  auto kvs =
      Local(tx, ReceiptOf(Placed(OrderOf(Position(10, 2), sell, kUnit))));
  // One depth row, one order row with its two index entries, and the rollback record.
  ASSERT_EQ(kvs.size(), 5u);
  // The level's row only is rewritten, then the new order's row and entries.
  EXPECT_EQ(kvs[0].key(), kDepthKey);
  EXPECT_EQ(kvs[1].key(), OrderKey(Position(10, 2)));
  EXPECT_EQ(DepthAmount(OpSell, kUnit), 2 * kUnit);
  EXPECT_TRUE(Has(OrderKey(Position(10, 1))));
  EXPECT_TRUE(Has(MarketKey(OpSell, kUnit, Position(10, 2))));
}

// The level holds 2 units and 2 are taken, so the subtraction gives 0 and ShrinkLevel recounts.
// The store still lists both sells at that moment, because their deletions are only queued; the
// zeros in the log's balances make the recount 0, and the level is deleted.
TEST_F(ExecLocalTest, BuyFillsTwoSells) {
  const pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  const int64_t a = Position(10, 1), b = Position(10, 2), r = Position(12, 3);
  Rest(OrderOf(a, sell, kUnit));
  Rest(OrderOf(b, sell, kUnit, Ordered, kAddrB));
  pb::Order ma = OrderOf(a, sell, 0, Completed);
  ma.set_executed(kUnit);
  pb::Order mb = OrderOf(b, sell, 0, Completed, kAddrB);
  mb.set_executed(kUnit);
  pb::Order buy =
      OrderOf(r, Limit(kUnit, 2 * kUnit, OpBuy), 0, Completed, kAddrB);
  Local(LimitTx(buy.limitorder()), ReceiptOf(Placed(buy, {ma, mb})));

  EXPECT_FALSE(Has(kDepthKey));
  for (int64_t id : {a, b}) {
    EXPECT_FALSE(Has(OrderKey(id)));
    EXPECT_FALSE(Has(MarketKey(OpSell, kUnit, id)));
  }
  EXPECT_FALSE(Has(AddrKey(a)));
  EXPECT_FALSE(Has(AddrKey(b, kAddrB)));
  // Filled matches take the positions after the receipt's index in log order, the first at r + 1
  // and the second at r + 2. The buy itself stays at r.
  EXPECT_EQ(Stored(HistoryKey(r + 1)).orderid(), a);
  EXPECT_EQ(Stored(HistoryKey(r + 2)).orderid(), b);
  EXPECT_EQ(Stored(HistoryKey(r)).orderid(), r);
  EXPECT_EQ(Stored(HistoryKey(r)).status(), Completed);
  EXPECT_TRUE(Has("LODB-exchange-history-m-name-zebo:MOLT-" + IDKey(r + 1)));
  // The prefix covers both rows and index entries, so no entry is left pointing at a deleted
  // order.
  EXPECT_EQ(local_.PrefixCount("LODB-exchange-order-"), 0);
}

// The level shrinks from 2 units to 1. The result is above 0 and the stored sum was not held at
// the maximum, so it is taken as exact and no recount is made.
TEST_F(ExecLocalTest, BuyTakesPartOfASell) {
  const pb::LimitOrder sell = Limit(kUnit, 2 * kUnit, OpSell);
  const int64_t a = Position(10, 1), r = Position(12, 0);
  Rest(OrderOf(a, sell, 2 * kUnit));
  pb::Order ma = OrderOf(a, sell, kUnit);
  ma.set_executed(kUnit);
  pb::Order buy = OrderOf(r, Limit(kUnit, kUnit, OpBuy), 0, Completed, kAddrB);
  auto kvs = Local(LimitTx(buy.limitorder()), ReceiptOf(Placed(buy, {ma})));

  EXPECT_EQ(DepthAmount(OpSell, kUnit), kUnit);
  EXPECT_EQ(Stored(OrderKey(a)).balance(), kUnit);
  // Depth, the resting row (its entries untouched), the buy's history row
  // with two entries, the rollback record.
  ASSERT_EQ(kvs.size(), 6u);
  // Within the step's output the tables follow the order in which updateIndex saves them: depth,
  // open orders, history.
  EXPECT_EQ(kvs[0].key(), kDepthKey);
  EXPECT_EQ(kvs[1].key(), OrderKey(a));
  EXPECT_EQ(kvs[2].key(), HistoryKey(r));
  EXPECT_TRUE(Has(MarketKey(OpSell, kUnit, a)));
}

// Both ways a level can shrink on a revocation. Taking a's unit from 2 leaves 1, which is stored
// as it is. Taking b's unit from 1 leaves 0, which leads to a recount that finds nothing resting
// and removes the level.
TEST_F(ExecLocalTest, Revocations) {
  const pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  const int64_t a = Position(10, 1), b = Position(10, 2), r = Position(13, 4);
  Rest(OrderOf(a, sell, kUnit));
  Rest(OrderOf(b, sell, kUnit));

  pb::ReceiptExchange revoke;
  *revoke.mutable_order() = OrderOf(a, sell, kUnit, Revoked);
  revoke.set_index(r);
  Local(RevokeTx(a), ReceiptOf(revoke, TyRevokeOrderLog));
  EXPECT_EQ(DepthAmount(OpSell, kUnit), kUnit);
  EXPECT_FALSE(Has(OrderKey(a)));
  EXPECT_FALSE(Has(AddrKey(a)));
  pb::Order h = Stored(HistoryKey(r));
  EXPECT_EQ(h.orderid(), a);
  EXPECT_EQ(h.status(), Revoked);
  // The record came in with a's own position as its index. updateOrder sets the receipt's index on
  // a copy, because the receipt's record is only borrowed by the tables.
  EXPECT_EQ(h.index(), r);
  EXPECT_TRUE(Has(fmt::format("LODB-exchange-history-m-addr_status-{}:2-{}",
                              kAddrA, IDKey(r))));

  // The level holds exactly b's balance: it goes with b.
  *revoke.mutable_order() = OrderOf(b, sell, kUnit, Revoked);
  // A second history position is needed: with the same index, b's row would replace a's.
  revoke.set_index(r + 10000);
  Local(RevokeTx(b), ReceiptOf(revoke, TyRevokeOrderLog));
  EXPECT_FALSE(Has(kDepthKey));
  EXPECT_EQ(Stored(HistoryKey(r + 10000)).orderid(), b);
}

// StoredLevel answers a missing level with null and no error, so the depth change is skipped while
// the order still moves from the book to history.
TEST_F(ExecLocalTest, RevocationWithoutLevel) {
  const pb::LimitOrder sell = Limit(kUnit, kUnit, OpSell);
  const int64_t a = Position(10, 1), r = Position(13, 4);
  // Put fills the order table alone, which leaves an open order with no depth row behind it.
  Put(NewMarketOrderTable(&local_).get(), {OrderOf(a, sell, kUnit)});
  pb::ReceiptExchange revoke;
  *revoke.mutable_order() = OrderOf(a, sell, kUnit, Revoked);
  revoke.set_index(r);
  Local(RevokeTx(a), ReceiptOf(revoke, TyRevokeOrderLog));
  // A revocation must not create a level that was not there.
  EXPECT_EQ(local_.PrefixCount("LODB-exchange-depth-"), 0);
  EXPECT_FALSE(Has(OrderKey(a)));
  EXPECT_EQ(Stored(HistoryKey(r)).status(), Revoked);
}

// Four ways to have nothing to do: a receipt type other than 2, a log of another action's type, no
// logs at all, and an order status that updateIndex does not handle.
TEST_F(ExecLocalTest, ReceiptsWithoutWork) {
  const pb::Order o =
      OrderOf(Position(10, 1), Limit(kUnit, kUnit, OpSell), kUnit);
  pb::ReceiptData failed = ReceiptOf(Placed(o));
  failed.set_ty(1);
  pb::ReceiptData otherLog = ReceiptOf(Placed(o), TyRevokeOrderLog);
  pb::ReceiptData noLogs;
  noLogs.set_ty(2);
  pb::ReceiptExchange odd = Placed(o);
  odd.mutable_order()->set_status(7);
  pb::ReceiptData unknownStatus = ReceiptOf(odd);
  for (const auto* rd : {&failed, &otherLog, &noLogs, &unknownStatus}) {
    // With no changes, execLocal returns before AddRollbackKV, so not even a rollback record is
    // written.
    EXPECT_TRUE(Local(LimitTx(o.limitorder()), *rd).empty());
  }
  EXPECT_EQ(local_.size(), 0u);
}

// A log that cannot be decoded ends the whole step, unlike one whose book update fails, which is
// reported and passed over.
TEST_F(ExecLocalTest, UndecodableLogFailsTheStep) {
  pb::ReceiptData rd;
  rd.set_ty(2);
  auto* log = rd.add_logs();
  log->set_ty(TyLimitOrderLog);
  // 0x0a announces a length-delimited field 1, and 0xff starts a length that never ends, so
  // decoding fails.
  log->set_log("\x0a\xff");
  auto [set, err] =
      driver_->ExecLocal(LimitTx(Limit(kUnit, kUnit, OpSell)), &rd, 0);
  // The dispatch answers a failed step with an empty set.
  EXPECT_FALSE(err);
  EXPECT_EQ(set->kv_size(), 0);
  EXPECT_EQ(local_.size(), 0u);
}

// ---- Faults mended ----

// 93 orders of the largest amount would wrap an int64 sum; the level holds
// the largest value instead and is recounted when it shrinks.
TEST_F(ExecLocalTest, DepthSumDoesNotWrap) {
  // The largest amount CheckTx accepts. 92 of these still fit in an int64, and the 93rd takes the
  // sum past it.
  const int64_t big = MaxAmount - 1;
  const pb::LimitOrder sell = Limit(kUnit, big, OpSell);
  std::vector<pb::Order> orders;
  for (int i = 0; i < 93; i++) {
    orders.push_back(OrderOf(Position(20 + i, 0), sell, big));
    pb::Transaction tx = LimitTx(sell);
    // The orders are alike, so only the nonce sets these transactions apart and gives each its own
    // rollback record.
    tx.set_nonce(i);
    Local(tx, ReceiptOf(Placed(orders.back())));
  }
  EXPECT_EQ(DepthAmount(OpSell, kUnit), kMaxInt64);

  pb::ReceiptExchange revoke;
  *revoke.mutable_order() = OrderOf(orders[0].orderid(), sell, big, Revoked);
  revoke.set_index(Position(200, 0));
  // The held value is no longer a true sum, so subtracting big from it would be wrong. ShrinkLevel
  // recounts instead: the revoked order counts as 0 and the other 92 with their stored balances.
  Local(RevokeTx(orders[0].orderid()), ReceiptOf(revoke, TyRevokeOrderLog));
  EXPECT_EQ(DepthAmount(OpSell, kUnit), 92 * big);

  // A buy filling the other 92: the traded sum is held too, the level is
  // recounted and goes with the last order.
  std::vector<pb::Order> filled;
  // Each match reports its full amount as executed, so 92 * big is taken from a level of 92 * big.
  // The 0 that remains leads to the recount, where all 92 orders count as 0.
  for (int i = 1; i < 93; i++) {
    pb::Order m = orders[i];
    m.set_balance(0);
    m.set_status(Completed);
    m.set_executed(big);
    filled.push_back(m);
  }
  pb::Order buy =
      OrderOf(Position(300, 0), Limit(kUnit, big, OpBuy), 0, Completed, kAddrB);
  Local(LimitTx(buy.limitorder()), ReceiptOf(Placed(buy, filled)));
  EXPECT_EQ(DepthAmount(OpSell, kUnit), -1);
  // Neither the rows nor the index entries of the 93 orders remain.
  EXPECT_EQ(local_.PrefixCount("LODB-exchange-order-"), 0);
}

// A level whose amount fell behind its orders is recounted rather than
// removed while orders rest at it.
TEST_F(ExecLocalTest, LevelStaysWhileOrdersRest) {
  const pb::LimitOrder sell = Limit(kUnit, 3 * kUnit, OpSell);
  const int64_t a = Position(10, 1), b = Position(10, 2);
  Rest(OrderOf(a, sell, 3 * kUnit));
  Rest(OrderOf(b, sell, 3 * kUnit));
  // The level has drifted down to one unit.
  auto depth = NewMarketDepthTable(&local_);
  // Only the amount is changed. Pair, op and price make up the key, so Replace overwrites the same
  // level.
  auto level = std::make_shared<pb::MarketDepth>(
      queryMarketDepth(&local_, Zebo(), Molt(), OpSell, kUnit).value);
  level->set_amount(kUnit);
  ASSERT_FALSE(depth->Replace(level));
  // Replace only queues the change. It reaches the store once the pairs returned by Save are
  // written.
  for (const auto& kv : depth->Save().value) {
    ASSERT_FALSE(local_.Set(kv.key(), kv.value()));
  }

  pb::Order ma = OrderOf(a, sell, kUnit);
  ma.set_executed(2 * kUnit);
  pb::Order buy = OrderOf(Position(12, 0), Limit(kUnit, 2 * kUnit, OpBuy), 0,
                          Completed, kAddrB);
  // Taking 2 units from the drifted 1 gives -1, so the level is recounted. a counts with the
  // balance this log gives it, b with its stored one.
  Local(LimitTx(buy.limitorder()), ReceiptOf(Placed(buy, {ma})));
  // a keeps one unit, b three.
  EXPECT_EQ(DepthAmount(OpSell, kUnit), 4 * kUnit);
}

// A log whose tables cannot be updated leaves them as they were, and the
// operator is told which transaction and log.
TEST_F(ExecLocalTest, FailedLogIsReported) {
  db::FaultyKV faulty(&local_);
  const Error disk = NewError("disk gone");
  // Only reads under the depth prefix fail. The first thing updateOrder does for an open order is
  // read its level, so the error comes before any table change is queued.
  faulty.get_fault = db::FaultyKV::FailPrefix("LODB-exchange-depth-", disk);
  driver_->SetLocalDB(&faulty);
  LogLines logs;
  pb::Transaction tx = LimitTx(Limit(kUnit, kUnit, OpSell));
  auto kvs =
      Local(tx, ReceiptOf(Placed(OrderOf(Position(10, 2),
                                         Limit(kUnit, kUnit, OpSell), kUnit))));
  // updateIndex returns before it saves a table, so there are no changes and no rollback record
  // either.
  EXPECT_TRUE(kvs.empty());
  EXPECT_EQ(local_.size(), 0u);
  // Two lines are expected. This one comes from Logged and names the table step; the next comes
  // from execLocal and names the transaction hash and log type.
  EXPECT_EQ(logs.Count({"lvl=eror", "msg=updateIndex",
                        "marketTable.Replace=\"disk gone\""}),
            1);
  EXPECT_EQ(
      logs.Count({"lvl=eror", "msg=\"ExecLocal: order book not updated\"",
                  "txhash=0x9e552e2f6ab136e2e89012a37e9a898523ed683f68f600a7bb9"
                  "afb6cc33b9eb2",
                  "logty=201", "module=exchange.executor"}),
      1);
}

// Symbols that could make two pairs share keys are never written.
TEST_F(ExecLocalTest, ColonSymbolWritesNothing) {
  LogLines logs;
  // Keys join the two symbols with a colon: "zebo:MOLT" with "MOLT" would read the same as "zebo"
  // with "MOLT:MOLT".
  const pb::LimitOrder bad =
      Limit(kUnit, kUnit, OpSell, Asset("token", "zebo:MOLT"), Molt());
  auto kvs = Local(LimitTx(bad), ReceiptOf(Placed(OrderOf(1, bad, kUnit))));
  EXPECT_TRUE(kvs.empty());
  EXPECT_EQ(local_.size(), 0u);
  EXPECT_EQ(logs.Count({"msg=\"ExecLocal: order book not updated\""}), 1);

  // Beside a good log of the same receipt, only the good one is applied.
  const pb::Order good =
      OrderOf(Position(10, 2), Limit(kUnit, kUnit, OpSell), kUnit);
  // The bad log stands first, so the good one is reached only if execLocal goes on after a failed
  // update.
  pb::ReceiptData both = ReceiptOf(Placed(OrderOf(1, bad, kUnit)));
  *both.add_logs() = ReceiptOf(Placed(good)).logs(1);
  kvs = Local(LimitTx(good.limitorder()), both);
  // The same five pairs as for a lone resting order; the bad log adds none.
  EXPECT_EQ(kvs.size(), 5u);
  EXPECT_EQ(DepthAmount(OpSell, kUnit), kUnit);
  // The capture has run since the start of the test, so this counts one report from each of the
  // two steps.
  EXPECT_EQ(logs.Count({"msg=\"ExecLocal: order book not updated\""}), 2);
}

// The market-order step reads logs 202 the way logs 201 are read.
TEST_F(ExecLocalTest, MarketOrderStepReadsItsLog) {
  pb::ExchangeAction market;
  market.mutable_marketorder()->set_amount(kUnit);
  market.set_ty(TyMarketOrderAction);
  const pb::Order o =
      OrderOf(Position(10, 1), Limit(kUnit, kUnit, OpBuy), kUnit);
  // A log of type 201 is passed over, because this action's step reads only TyMarketOrderLog. The
  // same order under that type is then applied like a resting limit order.
  Local(TxOf(market), ReceiptOf(Placed(o), TyLimitOrderLog));
  EXPECT_EQ(local_.size(), 0u);
  Local(TxOf(market), ReceiptOf(Placed(o), TyMarketOrderLog));
  EXPECT_EQ(DepthAmount(OpBuy, kUnit), kUnit);
}

TEST_F(ExecLocalTest, UndoWithABrokenRecordFails) {
  pb::Transaction tx = LimitTx(Limit(kUnit, kUnit, OpSell));
  // The key is the rollback prefix followed by the raw bytes of the transaction's hash, which is
  // where the undo step looks. The value cannot be decoded.
  ASSERT_FALSE(
      local_.Set("LODB-exchange-rollback-" + types::Hash(tx), "\x0a\xff"));
  // The receipt may be null because the undo works from the rollback record alone.
  auto [set, err] = driver_->ExecDelLocal(tx, nullptr, 0);
  EXPECT_TRUE(err);
  // On failure no set is returned, so there is nothing to apply, and the broken record stays in
  // the store.
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(local_.size(), 1u);
}

}  // namespace
}  // namespace quarnel::exchange
