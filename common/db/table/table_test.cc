#include "common/db/table/table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db/mem_kv.h"
#include "common/db/table/rows_test_util.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::table {
namespace {

using testhex::Unhex;
using testrows::Apply;
using testrows::Depth;
using testrows::DepthRow;
using testrows::LimitOrder;
using testrows::OrderRow;
using testrows::RowValue;
using testrows::Write;
using testrows::Writes;

// Appears in index texts and depth keys padded to 16 digits, as "0000000100000000".
constexpr int64_t kPrice = 100000000;
// Primary keys of orders 7 and 8: the order id padded to 22 digits, unlike the 20 digits of keys
// drawn from a counter.
const std::string kOrder7 = "0000000000000000000007";
const std::string kOrder8 = "0000000000000000000008";

// The table keeps `opt` and `kv` as pointers, so both must outlive the returned table.
template <typename M = OrderRow>
std::unique_ptr<Table> MustTable(db::KV* kv, Option* opt) {
  auto [t, err] = NewTable(std::make_unique<M>(), kv, opt);
  EXPECT_FALSE(err) << err.message();
  // The move is needed: `t` is a structured binding, which a return statement does not move from
  // by itself, and a unique_ptr cannot be copied.
  return std::move(t);
}

TEST(NewTableTest, ChecksTheDescription) {
  // Gives "i0", "i1" and so on. No row description knows these names, yet 16 of them are accepted,
  // because NewTable checks the spelling of index names and not whether the fields exist.
  auto names = [](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("i" + std::to_string(i));
    return v;
  };
  struct Case {
    const char* what;
    Option opt;
    // Null stands for a table that must be built.
    Error want;
  };
  // Several cases carry two faults at once to pin the order of the checks. For example, Name "t-x"
  // together with index "a-b" must report the index and not the name.
  const Case cases[] = {
      {"16 indexes", {"P", "t", "orderID", false, names(16)}, nullptr},
      {"17 indexes", {"P", "t", "orderID", false, names(17)}, ErrTooManyIndex},
      {"17 indexes checked before their names",
       {"P", "t-x", "orderID", false,
        [&] {
          auto v = names(17);
          v[0] = "a-b";
          return v;
        }()},
       ErrTooManyIndex},
      {"index with -", {"P", "t", "orderID", false, {"a-b"}}, ErrIndexKey},
      {"index primary", {"P", "t", "orderID", false, {"primary"}}, ErrIndexKey},
      {"index with #", {"P", "t", "orderID", false, {"a#b"}}, ErrIndexKey},
      {"index with # on Join", {"P", "t", "orderID", true, {"a#b"}}, nullptr},
      {"index checked before name",
       {"P", "t-x", "orderID", false, {"a-b"}},
       ErrIndexKey},
      {"primary with -", {"P", "t", "order-ID", false, {}}, ErrPrimaryKey},
      {"unknown primary field",
       {"P", "t", "nosuch", false, {}},
       config::ErrNotFound},
      {"primary checked before name",
       {"P", "t-x", "nosuch", false, {}},
       config::ErrNotFound},
      {"name with -",
       {"P", "t-x", "orderID", false, {}},
       ErrTablePrefixOrTableName},
      {"name with #",
       {"P", "t#x", "orderID", false, {}},
       ErrTablePrefixOrTableName},
      {"name with # on Join", {"P", "t#x", "orderID", true, {}}, nullptr},
      {"prefix with -",
       {"LODB-exchange", "order", "orderID", false, {}},
       nullptr},
      {"auto", {"P", "t", "auto", false, {"a"}}, nullptr},
  };
  db::MemKV kv;
  for (const Case& c : cases) {
    // A copy, because NewTable takes a pointer to an Option it may change and the cases are const.
    Option opt = c.opt;
    auto [t, err] = NewTable(std::make_unique<OrderRow>(), &kv, &opt);
    EXPECT_TRUE(err == c.want) << c.what << ": " << err.message();
    // A table must come back exactly when no error is expected.
    EXPECT_EQ(t == nullptr, c.want != nullptr) << c.what;
  }
}

// A primary field whose key text fails for some records ("bad" addresses).
class PickyAddrRow : public TypedRowMeta<pb::Order> {
 public:
  Result<std::string> Get(std::string_view key) override {
    if (key != "addr") return {"", config::ErrNotFound};
    if (current().addr() == "bad") return {"", config::ErrInvalidParam};
    return {current().addr(), nullptr};
  }
};

// The primary field is checked on the record the row holds: a check that
// passed on the empty record stands for later empty records of the type,
// never for a record set before the table is built.
TEST(NewTableTest, PrimaryCheckedOnTheRecordHeld) {
  Option opt{"P", "picky", "addr", false, {}};
  for (int i = 0; i < 2; ++i) {
    auto [t, err] = NewTable(std::make_unique<PickyAddrRow>(), nullptr, &opt);
    EXPECT_FALSE(err) << i << ": " << err.message();
  }
  auto row = std::make_unique<PickyAddrRow>();
  auto bad = std::make_shared<pb::Order>();
  bad->set_addr("bad");
  ASSERT_FALSE(row->SetPayload(bad));
  auto [t, err] = NewTable(std::move(row), nullptr, &opt);
  EXPECT_EQ(err, config::ErrInvalidParam);
  Option unknown{"P", "picky", "price", false, {}};
  for (int i = 0; i < 2; ++i) {
    auto [u, uerr] =
        NewTable(std::make_unique<PickyAddrRow>(), nullptr, &unknown);
    EXPECT_EQ(uerr, config::ErrNotFound) << i;
  }
}

TEST(NewTableTest, EmptyPrimaryBecomesAutoInCallersOption) {
  db::MemKV kv;
  Option opt{"P", "t", "", false, {}};
  auto t = MustTable(&kv, &opt);
  EXPECT_EQ(opt.Primary, "auto");
}

// Tables built at once from one shared Option in several threads; run under
// ThreadSanitizer (QUARNEL_TSAN) this shows the one write of "auto" does not
// race with the other tables' reads.
TEST(NewTableTest, SharedOptionAcrossThreads) {
  Option opt{"P", "t", "", false, {"addr_status"}};
  std::vector<std::thread> threads;
  // One int per thread: in a vector<bool> neighbouring flags share a word, and writing them from
  // different threads would itself be a race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&opt, &ok, i] {
      // Each thread has its own store, so each table draws number 1 and the expected key is the
      // same in all of them; the Option is the one thing shared by the tables.
      db::MemKV kv;
      auto [t, err] = NewTable(std::make_unique<OrderRow>(), &kv, &opt);
      if (err) return;
      if (t->Add(LimitOrder(i, kPrice, 2))) return;
      auto [kvs, serr] = t->Save();
      // Three writes: the row, its "addr_status" entry and the counter.
      ok[i] = !serr && kvs.size() == 3 &&
              kvs[0].key() == "P-t-d-00000000000000000001";
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ok[i], 1) << i;
  EXPECT_EQ(opt.Primary, "auto");
}

// Holds one store and one order Option per test. Tables are made inside the tests and so are
// destroyed before the store and Option they point to.
class TableTest : public ::testing::Test {
 protected:
  // Stores rows through a table of its own, as an earlier block would have.
  void Store(std::vector<std::shared_ptr<pb::Order>> orders) {
    // A local Option is enough, since the table that points to it ends with this function.
    Option opt = testrows::OrderOption();
    auto t = MustTable(&kv_, &opt);
    for (auto& o : orders) ASSERT_FALSE(t->Add(o));
    auto [kvs, err] = t->Save();
    ASSERT_FALSE(err);
    ASSERT_FALSE(Apply(kv_, kvs));
  }
  // Empties the table's queue but leaves kv_ as it was. Later changes in the same test are still
  // compared with what Store put there.
  std::vector<Write> SaveWrites(Table& t) {
    auto [kvs, err] = t.Save();
    EXPECT_FALSE(err) << err.message();
    return Writes(kvs);
  }

  db::MemKV kv_;
  Option order_opt_ = testrows::OrderOption();
};

TEST(TableWithoutStore, ReadsGiveAnError) {
  Option opt = testrows::OrderOption();
  auto t = MustTable(nullptr, &opt);
  EXPECT_EQ(t->GetData(kOrder7).err, config::ErrNotInited);
  // Add looks the key up first.
  EXPECT_EQ(t->Add(LimitOrder(7, kPrice, 2)), config::ErrNotInited);
  EXPECT_EQ(t->ListIndex("addr_status", "", std::nullopt, 1, 0).err.message(),
            "list only support KVDB interface");
}

// The exchange's own keys for the load client's pair, typed out in full.
TEST_F(TableTest, ExchangeShapedKeys) {
  Option depth_opt = testrows::DepthOption();
  auto depth = MustTable<DepthRow>(&kv_, &depth_opt);
  ASSERT_FALSE(depth->Add(Depth(kPrice, 2, kPrice)));
  auto dw = SaveWrites(*depth);
  // A single write: no index entry, and no counter, because the key comes from the record.
  ASSERT_EQ(dw.size(), 1u);
  EXPECT_EQ(dw[0].key, "LODB-exchange-depth-d-zebo:MOLT:2:0000000100000000");

  auto orders = MustTable(&kv_, &order_opt_);
  auto order = LimitOrder(7, kPrice, 2, "addr1", 0);
  ASSERT_FALSE(orders->Add(order));
  // Save keeps the order: the row first, then one entry per index as the Option lists them. Each
  // entry's value is the primary key it points to.
  EXPECT_EQ(
      SaveWrites(*orders),
      (std::vector<Write>{
          {"LODB-exchange-order-d-" + kOrder7, RowValue(kOrder7, *order)},
          {"LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" +
               kOrder7,
           kOrder7},
          {"LODB-exchange-order-m-addr_status-addr1:0-" + kOrder7, kOrder7},
      }));
}

// The first rows of an "auto" table and the counter write, all by hand:
// Order{orderID 7, addr "a"} encodes as 08 07 4a 01 61.
TEST_F(TableTest, AutoTableKnownAnswer) {
  // An empty Primary makes this an "auto" table, so the order ids 7 and 8 end up in the records
  // while the row keys are 1 and 2.
  Option opt{"P", "t", "", false, {"addr_status"}};
  auto t = MustTable(&kv_, &opt);
  auto a = std::make_shared<pb::Order>();
  a->set_orderid(7);
  a->set_addr("a");
  auto b = std::make_shared<pb::Order>();
  b->set_orderid(8);
  b->set_addr("b");
  ASSERT_FALSE(t->Add(a));
  ASSERT_FALSE(t->Add(b));
  const std::string k1 = "00000000000000000001", k2 = "00000000000000000002";
  // A row value starts with the key's length in 8 bytes, lowest first: hex 14 is 20, the digits of
  // the key. Then come the key and the encoded record. The status was not set, so the index texts
  // end in ":0". The counter comes last and holds 2, the last number drawn.
  EXPECT_EQ(
      SaveWrites(*t),
      (std::vector<Write>{
          {"P-t-d-" + k1, Unhex("1400000000000000") + k1 + Unhex("08074a0161")},
          {"P-t-m-addr_status-a:0-" + k1, k1},
          {"P-t-d-" + k2, Unhex("1400000000000000") + k2 + Unhex("08084a0162")},
          {"P-t-m-addr_status-b:0-" + k2, k2},
          {"P-t-autoinc-", Unhex("0802")},
      }));
  // Once loaded, the counter is written by every Save.
  EXPECT_EQ(SaveWrites(*t),
            (std::vector<Write>{{"P-t-autoinc-", Unhex("0802")}}));
}

// A new table must go on from the stored number: 41 is in the store, so the first key drawn is 42
// and the counter is written back as 42. With no index there are just two writes.
TEST_F(TableTest, CounterContinuesFromTheStore) {
  ASSERT_FALSE(kv_.Set("P-t-autoinc-", Unhex("0829")));  // 41
  Option opt{"P", "t", "auto", false, {}};
  auto t = MustTable(&kv_, &opt);
  ASSERT_FALSE(t->Add(LimitOrder(1, kPrice, 2)));
  auto w = SaveWrites(*t);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].key, "P-t-d-00000000000000000042");
  EXPECT_EQ(w[1], (Write{"P-t-autoinc-", Unhex("082a")}));
}

// A table keyed by a field draws no numbers, so its counter is not loaded and Save must not write
// it, whether or not rows are pending.
TEST_F(TableTest, UnusedCounterWritesNothing) {
  auto t = MustTable(&kv_, &order_opt_);
  EXPECT_TRUE(SaveWrites(*t).empty());
  ASSERT_FALSE(t->Add(LimitOrder(7, kPrice, 2)));
  for (const Write& w : SaveWrites(*t)) {
    EXPECT_EQ(w.key.find("autoinc"), std::string::npos) << w.key;
  }
}

// Del succeeds though the store has no such row, because findRow meets the pending add first. The
// add is then marked None and gives no write.
TEST_F(TableTest, AddThenDelWritesNothing) {
  auto t = MustTable(&kv_, &order_opt_);
  ASSERT_FALSE(t->Add(LimitOrder(7, kPrice, 2)));
  ASSERT_FALSE(t->Del(kOrder7));
  EXPECT_TRUE(SaveWrites(*t).empty());
}

// Covers both places a key can be found: order 7 in the store and order 8 in the queue. The second
// order 8 is not the same record as the first, which shows that the key alone decides.
TEST_F(TableTest, AddOfAKeyThatExists) {
  Store({LimitOrder(7, kPrice, 2)});
  auto t = MustTable(&kv_, &order_opt_);
  EXPECT_TRUE(t->Add(LimitOrder(7, kPrice, 2)) == ErrDupPrimaryKey);
  ASSERT_FALSE(t->Add(LimitOrder(8, kPrice, 2)));
  EXPECT_TRUE(t->Add(LimitOrder(8, kPrice, 1)) == ErrDupPrimaryKey);
}

// A store that fails to read is no proof of a duplicate.
TEST_F(TableTest, AddReportsTheStoresFailure) {
  const Error down = NewError("store down");
  db::FaultyKV faulty(&kv_);
  // The fault is limited to row keys, so it strikes the look-up Add makes for its key.
  faulty.get_fault = db::FaultyKV::FailPrefix("LODB-exchange-order-d-", down);
  auto t = MustTable(&faulty, &order_opt_);
  EXPECT_TRUE(t->Add(LimitOrder(7, kPrice, 2)) == down);
  faulty.get_fault = nullptr;
  // The refused Add must leave nothing in the queue, even after the store works again.
  EXPECT_TRUE(SaveWrites(*t).empty());
}

// Each kind of bad record must be refused with its own error before anything is queued.
TEST_F(TableTest, RecordChecks) {
  Option depth_opt = testrows::DepthOption();
  auto t = MustTable(&kv_, &order_opt_);
  auto depth = MustTable<DepthRow>(&kv_, &depth_opt);
  // A record of another type, a null one, an index text it cannot give.
  EXPECT_TRUE(t->Add(Depth(kPrice, 2, 1)) == config::ErrTypeAsset);
  EXPECT_TRUE(t->Add(nullptr) == ErrNilValue);
  EXPECT_TRUE(t->Replace(nullptr) == ErrNilValue);
  auto market = std::make_shared<pb::Order>();
  // The order has an id but no limit order, so the primary key can be computed while an index text
  // cannot. Both Add and Replace must notice that before queueing.
  market->set_orderid(9);
  market->mutable_marketorder();
  EXPECT_TRUE(t->Add(market) == config::ErrNotFound);
  EXPECT_TRUE(t->Replace(market) == config::ErrNotFound);
  // Proves that none of the refused calls above left a row behind.
  EXPECT_TRUE(SaveWrites(*t).empty());
  // Key texts that would break the layout: empty, or holding "-" where an
  // index entry follows.
  Option addr_opt{"P", "a", "addr", false, {"addr_status"}};
  // This table takes the address as primary key, which lets the test choose key texts freely. With
  // an index present "x-1" is refused and "x:1" is accepted.
  auto by_addr = MustTable<testrows::AddrRow>(&kv_, &addr_opt);
  EXPECT_TRUE(by_addr->Add(LimitOrder(1, kPrice, 2, "")) == ErrEmptyPrimaryKey);
  EXPECT_TRUE(by_addr->Add(LimitOrder(1, kPrice, 2, "x-1")) == ErrPrimaryKey);
  ASSERT_FALSE(by_addr->Add(LimitOrder(1, kPrice, 2, "x:1")));
  // Without indexes a "-" in the key harms nothing.
  Option plain_opt{"P", "b", "addr", false, {}};
  auto plain = MustTable<testrows::AddrRow>(&kv_, &plain_opt);
  ASSERT_FALSE(plain->Add(LimitOrder(1, kPrice, 2, "x-1")));
}

// Three replacements of one stored row, each followed by a Save. None of the Saves is applied, so
// each replacement is compared with the stored order of status 0 and not with the one before it.
TEST_F(TableTest, ReplaceOfAStoredRow) {
  auto stored = LimitOrder(7, kPrice, 2, "addr1", 0);
  Store({stored});
  const std::string row_key = "LODB-exchange-order-d-" + kOrder7;

  auto t = MustTable(&kv_, &order_opt_);
  // An equal record writes nothing.
  ASSERT_FALSE(t->Replace(LimitOrder(7, kPrice, 2, "addr1", 0)));
  // The queued Update finds new and old record equal and gives no write, not even for the row.
  EXPECT_TRUE(SaveWrites(*t).empty());

  // A changed status moves the "addr_status" entry; "market_order" stays.
  auto changed = LimitOrder(7, kPrice, 2, "addr1", 1);
  ASSERT_FALSE(t->Replace(changed));
  // The old entry is deleted before the new one is set. "market_order" has the same text in both
  // records and is left out.
  EXPECT_EQ(
      SaveWrites(*t),
      (std::vector<Write>{
          {row_key, RowValue(kOrder7, *changed)},
          {"LODB-exchange-order-m-addr_status-addr1:0-" + kOrder7, ""},
          {"LODB-exchange-order-m-addr_status-addr1:1-" + kOrder7, kOrder7},
      }));

  // A change of the record that moves no index writes the row only.
  auto balance = LimitOrder(7, kPrice, 2, "addr1", 0);
  // The balance is part of no index text, and the status is 0 as in the store, so the row value is
  // all that changes.
  balance->set_balance(5);
  ASSERT_FALSE(t->Replace(balance));
  EXPECT_EQ(SaveWrites(*t),
            (std::vector<Write>{{row_key, RowValue(kOrder7, *balance)}}));
}

// The second Replace finds the first one pending and swaps its data in place. The row stays an
// Add, and "addr1" must leave no trace in the writes.
TEST_F(TableTest, ReplaceTwiceOfANewKeyIsOneAdd) {
  auto t = MustTable(&kv_, &order_opt_);
  ASSERT_FALSE(t->Replace(LimitOrder(7, kPrice, 2, "addr1")));
  auto second = LimitOrder(7, kPrice, 2, "addr2");
  ASSERT_FALSE(t->Replace(second));
  EXPECT_EQ(
      SaveWrites(*t),
      (std::vector<Write>{
          {"LODB-exchange-order-d-" + kOrder7, RowValue(kOrder7, *second)},
          {"LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" +
               kOrder7,
           kOrder7},
          {"LODB-exchange-order-m-addr_status-addr2:0-" + kOrder7, kOrder7},
      }));
}

// The key is derived from the record passed in, and the index texts come from the stored record.
// Order 8 shares the price and address, so the primary key at the end of each index key is what
// keeps its entries apart.
TEST_F(TableTest, DelOfAStoredRow) {
  Store({LimitOrder(7, kPrice, 2), LimitOrder(8, kPrice, 2)});
  auto t = MustTable(&kv_, &order_opt_);
  ASSERT_FALSE(t->DelRow(LimitOrder(7, kPrice, 2)));
  EXPECT_EQ(
      SaveWrites(*t),
      (std::vector<Write>{
          {"LODB-exchange-order-d-" + kOrder7, ""},
          {"LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" +
               kOrder7,
           ""},
          {"LODB-exchange-order-m-addr_status-addr1:0-" + kOrder7, ""},
      }));
  // A key neither stored nor pending is an error and not a silent success.
  EXPECT_TRUE(t->Del("0000000000000000000009") == config::ErrNotFound);
}

// A delete after a pending update removes the index entries that are
// stored (the old record's), not the update's.
TEST_F(TableTest, DelAfterUpdateRemovesTheStoredEntries) {
  Store({LimitOrder(7, kPrice, 2, "addr1", 0)});
  auto t = MustTable(&kv_, &order_opt_);
  // Queues an Update whose old record has status 0. The Del that follows cancels it and queues a
  // delete carrying that old record, so no write mentions "addr1:1".
  ASSERT_FALSE(t->Replace(LimitOrder(7, kPrice, 2, "addr1", 1)));
  ASSERT_FALSE(t->Del(kOrder7));
  EXPECT_EQ(
      SaveWrites(*t),
      (std::vector<Write>{
          {"LODB-exchange-order-d-" + kOrder7, ""},
          {"LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" +
               kOrder7,
           ""},
          {"LODB-exchange-order-m-addr_status-addr1:0-" + kOrder7, ""},
      }));
}

TEST_F(TableTest, Update) {
  Store({LimitOrder(7, kPrice, 2, "addr1", 0)});
  auto t = MustTable(&kv_, &order_opt_);
  // The record's own key is 7, so this fails on the mismatch alone. The next call passes that
  // check with matching keys and fails because order 8 is not stored.
  EXPECT_TRUE(t->Update(kOrder8, LimitOrder(7, kPrice, 2)) ==
              config::ErrInvalidParam);
  EXPECT_TRUE(t->Update(kOrder8, LimitOrder(8, kPrice, 2)) ==
              config::ErrNotFound);
  // A pending row takes the new data; its old record stays the stored one.
  ASSERT_FALSE(t->Update(kOrder7, LimitOrder(7, kPrice, 2, "addr1", 2)));
  auto last = LimitOrder(7, kPrice, 2, "addr1", 1);
  ASSERT_FALSE(t->Update(kOrder7, last));
  // The middle version with status 2 appears nowhere: the second Update replaced its data, and the
  // entry to delete is still the stored "addr1:0".
  EXPECT_EQ(
      SaveWrites(*t),
      (std::vector<Write>{
          {"LODB-exchange-order-d-" + kOrder7, RowValue(kOrder7, *last)},
          {"LODB-exchange-order-m-addr_status-addr1:0-" + kOrder7, ""},
          {"LODB-exchange-order-m-addr_status-addr1:1-" + kOrder7, kOrder7},
      }));
}

// A stored row deleted and then given new data in one batch ends with the
// new row and every one of its index entries, the unchanged ones included.
TEST_F(TableTest, DeleteThenNewDataInOneBatch) {
  Store({LimitOrder(7, kPrice, 2, "addr1", 0)});
  // Both calls end in replaceFound, which must turn the change into an Add because a delete of the
  // key is pending.
  for (bool by_update : {false, true}) {
    SCOPED_TRACE(by_update ? "Update" : "Replace");
    auto t = MustTable(&kv_, &order_opt_);
    ASSERT_FALSE(t->Del(kOrder7));
    auto fresh = LimitOrder(7, kPrice, 2, "addr1", 1);
    ASSERT_FALSE(by_update ? t->Update(kOrder7, fresh) : t->Replace(fresh));
    auto [kvs, err] = t->Save();
    ASSERT_FALSE(err);
    // The writes go to a copy of the store, so that kv_ still holds the original row when the
    // second pass starts.
    db::MemKV store;
    for (auto& [k, v] : kv_.Snapshot()) ASSERT_FALSE(store.Set(k, v));
    ASSERT_FALSE(Apply(store, kvs));
    // Compares the whole store, not the list of writes. The batch both deletes and sets the row
    // key and the unchanged "market_order" entry; they survive only if the later write wins. The
    // entry for "addr1:0" must be gone.
    EXPECT_EQ(
        store.Snapshot(),
        (std::map<std::string, std::string>{
            {"LODB-exchange-order-d-" + kOrder7, RowValue(kOrder7, *fresh)},
            {"LODB-exchange-order-m-addr_status-addr1:1-" + kOrder7, kOrder7},
            {"LODB-exchange-order-m-market_order-zebo:MOLT:2:"
             "0000000100000000-" +
                 kOrder7,
             kOrder7},
        }));
  }
}

// A row read with GetData and handed back gives the writes of Replace and
// DelRow; a pending change to the key, or data of another key, still
// counts.
TEST_F(TableTest, ReplaceAndDelOfARowRead) {
  Store({LimitOrder(7, kPrice, 2, "addr1", 0)});
  const std::string row_key = "LODB-exchange-order-d-" + kOrder7;
  const std::string market_key =
      "LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" +
      kOrder7;
  const std::string status0 =
      "LODB-exchange-order-m-addr_status-addr1:0-" + kOrder7;
  const std::string status1 =
      "LODB-exchange-order-m-addr_status-addr1:1-" + kOrder7;
  auto changed = LimitOrder(7, kPrice, 2, "addr1", 1);
  auto other = LimitOrder(8, kPrice, 2, "addr1", 0);
  struct Case {
    const char* what;
    std::function<Error(Table&, Row)> run;
    std::vector<Write> want;
  };
  const Case cases[] = {
      {"replace by a changed record",
       [&](Table& t, Row read) {
         return t.ReplaceRead(std::move(read), changed);
       },
       {{row_key, RowValue(kOrder7, *changed)},
        {status0, ""},
        {status1, kOrder7}}},
      {"replace by an equal record",
       [&](Table& t, Row read) {
         return t.ReplaceRead(std::move(read),
                              LimitOrder(7, kPrice, 2, "addr1", 0));
       },
       {}},
      {"delete",
       [&](Table& t, Row read) { return t.DelRead(std::move(read)); },
       {{row_key, ""}, {market_key, ""}, {status0, ""}}},
      {"replace after a pending delete writes every entry",
       [&](Table& t, Row read) {
         if (Error err = t.Del(kOrder7)) return err;
         return t.ReplaceRead(std::move(read), changed);
       },
       // Each key once, where it first came, with its last value.
       {{row_key, RowValue(kOrder7, *changed)},
        {market_key, kOrder7},
        {status0, ""},
        {status1, kOrder7}}},
      {"delete after a pending update removes the stored entries",
       [&](Table& t, Row read) {
         if (Error err = t.Replace(changed)) return err;
         return t.DelRead(std::move(read));
       },
       {{row_key, ""}, {market_key, ""}, {status0, ""}}},
      {"replace by a record of another key adds it",
       [&](Table& t, Row read) {
         return t.ReplaceRead(std::move(read), other);
       },
       {{"LODB-exchange-order-d-" + kOrder8, RowValue(kOrder8, *other)},
        {"LODB-exchange-order-m-market_order-zebo:MOLT:2:0000000100000000-" +
             kOrder8,
         kOrder8},
        {"LODB-exchange-order-m-addr_status-addr1:0-" + kOrder8, kOrder8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = MustTable(&kv_, &order_opt_);
    auto [read, rerr] = t->GetData(kOrder7);
    ASSERT_FALSE(rerr);
    ASSERT_FALSE(c.run(*t, std::move(read)));
    EXPECT_EQ(SaveWrites(*t), c.want);
  }
}

// The row handed back is not read from the store again.
TEST_F(TableTest, RowReadIsNotReadAgain) {
  Store({LimitOrder(7, kPrice, 2, "addr1", 0)});
  db::FaultyKV faulty(&kv_);
  for (bool del : {false, true}) {
    SCOPED_TRACE(del ? "DelRead" : "ReplaceRead");
    faulty.get_fault = db::FaultyKV::FailAfter(1, config::ErrDecode);
    auto t = MustTable(&faulty, &order_opt_);
    auto [read, err] = t->GetData(kOrder7);
    ASSERT_FALSE(err);
    EXPECT_FALSE(del ? t->DelRead(std::move(read))
                     : t->ReplaceRead(std::move(read),
                                      LimitOrder(7, kPrice, 2, "addr1", 1)));
  }
}

TEST_F(TableTest, GetData) {
  auto stored = LimitOrder(7, kPrice, 2);
  Store({stored});
  auto t = MustTable(&kv_, &order_opt_);
  auto [row, err] = t->GetData(kOrder7);
  ASSERT_FALSE(err);
  // A row that was read carries no action and no old record; these are filled in when a change is
  // queued.
  EXPECT_EQ(row.Ty, None);
  EXPECT_EQ(row.Primary, kOrder7);
  EXPECT_EQ(row.old, nullptr);
  EXPECT_TRUE(codec::Equal(row.Data.get(), stored.get()));
  // Pending rows are not read.
  ASSERT_FALSE(t->Add(LimitOrder(8, kPrice, 2)));
  // Order 8 is pending in this very table and still not found, since GetData goes to the store
  // alone.
  EXPECT_TRUE(t->GetData(kOrder8).err == config::ErrNotFound);
  // A stored value too short to be a row.
  ASSERT_FALSE(kv_.Set("LODB-exchange-order-d-x", Unhex("0300000000000000")));
  EXPECT_TRUE(t->GetData("x").err == config::ErrDecode);
  // A record that does not decode.
  ASSERT_FALSE(
      kv_.Set("LODB-exchange-order-d-y", Unhex("010000000000000079ff")));
  EXPECT_TRUE(t->GetData("y").err == codec::ErrUnexpectedEOF());
}

TEST_F(TableTest, JoinTableWritesIndexEntriesOnly) {
  // Join lets "#" through in NewTable, so the unknown index name first shows up when Add asks the
  // row description for its text.
  Option opt{"P", "j", "orderID", true, {"addr_status", "a#b"}};
  auto t = MustTable<testrows::OrderRow>(&kv_, &opt);
  // "a#b" is no name the row description knows.
  EXPECT_TRUE(t->Add(LimitOrder(7, kPrice, 2)) == config::ErrNotFound);
  Option j{"P", "j", "orderID", true, {"addr_status"}};
  auto join = MustTable(&kv_, &j);
  ASSERT_FALSE(join->Add(LimitOrder(7, kPrice, 2)));
  auto [kvs, err] = join->Save();
  ASSERT_FALSE(err);
  // One write where a normal table would have two: the row itself is left out.
  EXPECT_EQ(Writes(kvs), (std::vector<Write>{
                             {"P-j-m-addr_status-addr1:0-" + kOrder7, kOrder7},
                         }));
  ASSERT_FALSE(Apply(kv_, kvs));
  // Even with the batch applied, the key cannot be read back, because a Join table stores no row
  // under it.
  EXPECT_TRUE(join->GetData(kOrder7).err == config::ErrNotFound);
}

// On an "auto" table the record holds no key: a stored row is deleted and
// updated through its own stored key, and new rows still draw new keys.
TEST_F(TableTest, AutoTableRowsByTheirStoredKey) {
  Option opt{"P", "t", "auto", false, {"addr_status"}};
  {
    // A first table stores rows 1 and 2 and the counter. The table built after this block has to
    // load the counter from the store to draw 3.
    auto t = MustTable(&kv_, &opt);
    ASSERT_FALSE(t->Add(LimitOrder(7, kPrice, 2, "a")));
    ASSERT_FALSE(t->Add(LimitOrder(8, kPrice, 2, "b")));
    auto [kvs, err] = t->Save();
    ASSERT_FALSE(err);
    ASSERT_FALSE(Apply(kv_, kvs));
  }
  const std::string k1 = "00000000000000000001", k2 = "00000000000000000002";
  auto t = MustTable(&kv_, &opt);
  auto [row1, err1] = t->GetData(k1);
  ASSERT_FALSE(err1);
  auto [row2, err2] = t->GetData(k2);
  ASSERT_FALSE(err2);
  // The record alone cannot name its row, and trying draws no key.
  EXPECT_TRUE(t->DelRow(row1.Data) == config::ErrInvalidParam);
  // The Row form works because a row read from the store carries the key it was stored under.
  ASSERT_FALSE(t->DelRow(row1));
  auto changed = std::make_shared<pb::Order>(
      *std::static_pointer_cast<pb::Order>(row2.Data));
  changed->set_addr("c");
  ASSERT_FALSE(t->Update(row2.Primary, changed));
  // Key 9 does not exist. The failed call queues nothing, as the list of writes below shows.
  EXPECT_TRUE(t->Update("00000000000000000009", changed) ==
              config::ErrNotFound);
  ASSERT_FALSE(t->Add(LimitOrder(9, kPrice, 2, "d")));
  const std::string k3 = "00000000000000000003";
  auto added = LimitOrder(9, kPrice, 2, "d");
  // The writes follow the order of the calls: delete, update, add. The counter stands at 3, so
  // neither the refused DelRow nor the Updates drew a number.
  EXPECT_EQ(SaveWrites(*t), (std::vector<Write>{
                                {"P-t-d-" + k1, ""},
                                {"P-t-m-addr_status-a:0-" + k1, ""},
                                {"P-t-d-" + k2, RowValue(k2, *changed)},
                                {"P-t-m-addr_status-b:0-" + k2, ""},
                                {"P-t-m-addr_status-c:0-" + k2, k2},
                                {"P-t-d-" + k3, RowValue(k3, *added)},
                                {"P-t-m-addr_status-d:0-" + k3, k3},
                                {"P-t-autoinc-", Unhex("0803")},
                            }));
}

// A failed Save keeps every pending row, so it can be saved again.
TEST_F(TableTest, FailedSaveKeepsThePendingRows) {
  auto t = MustTable(&kv_, &order_opt_);
  auto order = LimitOrder(7, kPrice, 2);
  // The table shares the record with the caller instead of copying it, so changes made to `order`
  // later are seen by Save.
  ASSERT_FALSE(t->Add(order));
  ASSERT_FALSE(t->Add(LimitOrder(8, kPrice, 2)));
  // The caller changed a queued record so that an index text fails.
  pb::LimitOrder limit = order->limitorder();
  order->clear_value();
  EXPECT_TRUE(t->Save().err == config::ErrNotFound);
  *order->mutable_limitorder() = limit;
  // Two orders with one row and two index entries each make 6 writes, so the failed Save lost
  // neither of them.
  EXPECT_EQ(SaveWrites(*t).size(), 6u);

  // A record that does not encode fails the Save instead of stopping.
  ASSERT_FALSE(t->Add(LimitOrder(9, kPrice, 2, "bad\xff")));
  auto [kvs, err] = t->Save();
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find("invalid UTF-8"), std::string::npos)
      << err.message();
  // No partial batch may reach the caller together with the error.
  EXPECT_TRUE(kvs.empty());
}

// Random batches of changes over a few keys, some of them stored: whatever
// the mix, Save lists each key once, and the store it is applied to ends
// holding exactly the rows the successful changes describe, each with all
// of its index entries and nothing else.
TEST_F(TableTest, RandomBatchesKeepTheStoreConsistent) {
  // The seed is fixed, so a failing round comes up again when the same build is run again.
  std::mt19937 rng(15);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  // Two prices, two addresses and two statuses make 8 variants per order. With so few, equal
  // records and unchanged index texts come up often, which are the cases where Save leaves writes
  // out.
  auto record = [&](int64_t id) {
    return LimitOrder(id, kPrice * (1 + pick(2)), 2, pick(2) ? "a" : "b",
                      pick(2));
  };
  // Has the same form as kOrder7: id 7 gives 22 digits ending in 7.
  auto key = [](int64_t id) { return fmt::format("{:022d}", id); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    db::MemKV store;
    std::map<int64_t, std::shared_ptr<pb::Order>> model;
    {
      auto t = MustTable(&store, &order_opt_);
      for (int64_t id = 1; id <= 3; ++id) {
        // Leaves out about half of the three orders, so rounds start from different stored sets.
        if (pick(2)) continue;
        model[id] = record(id);
        ASSERT_FALSE(t->Add(model[id]));
      }
      auto [kvs, err] = t->Save();
      ASSERT_FALSE(err);
      ASSERT_FALSE(Apply(store, kvs));
    }
    // A new table with an empty queue; it knows the first batch only through the store.
    auto t = MustTable(&store, &order_opt_);
    const int ops = 1 + pick(8);
    for (int i = 0; i < ops; ++i) {
      // Ids run to 5 while at most 1 to 3 are stored, so orders 4 and 5 are missing until some
      // operation adds them.
      const int64_t id = 1 + pick(5);
      auto rec = record(id);
      // Errors such as a duplicate or missing key are expected here. The model follows only the
      // calls that succeed, which also tests that a refused call changes nothing.
      switch (pick(5)) {
        case 0:
          if (!t->Add(rec)) model[id] = rec;
          break;
        case 1:
          if (!t->Replace(rec)) model[id] = rec;
          break;
        case 2:
          if (!t->Update(key(id), rec)) model[id] = rec;
          break;
        case 3:
          if (!t->Del(key(id))) model.erase(id);
          break;
        case 4:
          // `rec` is random apart from its id, so its index texts may differ from the stored ones.
          // The delete must still remove the stored entries.
          if (!t->DelRow(rec)) model.erase(id);
          break;
      }
    }
    auto [kvs, err] = t->Save();
    ASSERT_FALSE(err) << err.message();
    std::set<std::string> seen;
    for (const pb::KeyValue& kv : kvs) {
      // insert reports false in `second` when the key was seen before.
      EXPECT_TRUE(seen.insert(kv.key()).second) << "twice: " << kv.key();
    }
    ASSERT_FALSE(Apply(store, kvs));
    // Builds the expected keys from the model with plain formatting and without the table's own
    // key functions, so a mistake there cannot hide. Each order gives three entries: the row and
    // two index entries.
    std::map<std::string, std::string> want;
    for (const auto& [id, o] : model) {
      const pb::LimitOrder& l = o->limitorder();
      want["LODB-exchange-order-d-" + key(id)] = RowValue(key(id), *o);
      want[fmt::format(
          "LODB-exchange-order-m-market_order-zebo:MOLT:2:{:016d}-{}",
          l.price(), key(id))] = key(id);
      want[fmt::format("LODB-exchange-order-m-addr_status-{}:{}-{}", o->addr(),
                       o->status(), key(id))] = key(id);
    }
    // Comparing whole maps catches a missing entry as well as one left behind by an earlier price,
    // address or status.
    EXPECT_EQ(store.Snapshot(), want);
  }
}

// An index listed twice writes its entry once.
TEST_F(TableTest, IndexListedTwice) {
  Option opt{"P", "t", "orderID", false, {"addr_status", "addr_status"}};
  auto t = MustTable(&kv_, &opt);
  ASSERT_FALSE(t->Add(LimitOrder(7, kPrice, 2)));
  // One row and one entry. Without the duplicate removal, which the repeated name switches on when
  // the table is built, there would be 3 writes.
  EXPECT_EQ(SaveWrites(*t).size(), 2u);
}

}  // namespace
}  // namespace quarnel::table
