/*
 * Tests listings end to end: real tables write orders and depth levels into an in-memory store,
 * and queries read them back. The fixture's store records the arguments of each `List`, so tests
 * can check the exact keys a query builds as well as the rows it returns, and can show that a
 * refused request made no `List` call. SetUp saves the rows and then clears the record, so each
 * fixture test starts with an empty call list. Separate tests cover a store that cannot list and
 * the two free helper functions.
 */
#include "common/db/table/query.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/mem_kv.h"
#include "common/db/table/rows_test_util.h"
#include "common/db/table/table.h"
#include "testing/hex.h"
#include "types/config/errors.h"

namespace quarnel::table {
namespace {

using testrows::Apply;
using testrows::Depth;
using testrows::DepthRow;
using testrows::LimitOrder;
using testrows::OrderRow;

constexpr int64_t kPrice = 100000000;
// The "market_order" key text of a sell order at kPrice: both symbols, op 2, and the price padded
// to 16 digits, so 100000000 gains seven leading zeros.
const std::string kMarket = "zebo:MOLT:2:0000000100000000";

// Matches the 22-digit "orderID" text of OrderRow. The zero padding makes byte order agree with
// numeric order for ids that are not negative, which the expected page orders rely on.
std::string Id(int64_t id) { return fmt::format("{:022d}", id); }

// Forwards to a MemKV and records the arguments of each List.
class RecordingKV : public db::KVDB {
 public:
  // Owns copies of the key texts, because the views passed to List point into strings local to the
  // query and are gone once it returns.
  struct Call {
    std::string prefix;
    std::optional<std::string> key;
    int32_t count, direction;
  };
  void Begin() override {}
  Error Commit() override { return nullptr; }
  void Rollback() override {}
  Result<std::string> Get(std::string_view key) override {
    return inner.Get(key);
  }
  Error Set(std::string_view key, std::string_view value) override {
    return inner.Set(key, value);
  }
  Result<std::vector<std::string>> List(std::string_view prefix,
                                        std::optional<std::string_view> key,
                                        int32_t count,
                                        int32_t direction) override {
    // Recorded before forwarding, so a call that ends in an error is counted too.
    calls.push_back({std::string(prefix),
                     key ? std::optional<std::string>(*key) : std::nullopt,
                     count, direction});
    return inner.List(prefix, key, count, direction);
  }
  int64_t PrefixCount(std::string_view prefix) override {
    return inner.PrefixCount(prefix);
  }

  db::MemKV inner;
  std::vector<Call> calls;
};

// A state store only: it cannot list.
class PlainKV : public db::KV {
 public:
  // Inherits db::KV rather than db::KVDB. The MemKV inside could list, but nothing here exposes
  // that, which is the case QueryStoreTest needs.
  void Begin() override {}
  Error Commit() override { return nullptr; }
  void Rollback() override {}
  Result<std::string> Get(std::string_view key) override {
    return inner.Get(key);
  }
  Error Set(std::string_view key, std::string_view value) override {
    return inner.Set(key, value);
  }
  db::MemKV inner;
};

// The cast is unchecked, so the rows must come from an order table; use Primaries for depth rows.
std::vector<int64_t> Ids(const std::vector<Row>& rows) {
  std::vector<int64_t> ids;
  for (const Row& r : rows) {
    ids.push_back(static_cast<const pb::Order&>(*r.Data).orderid());
  }
  return ids;
}

std::vector<std::string> Primaries(const std::vector<Row>& rows) {
  std::vector<std::string> keys;
  for (const Row& r : rows) keys.push_back(r.Primary);
  return keys;
}

// Orders 1..5 at one price on the sell side (addr1), 6 at another price
// (addr2), and three depth levels of two sides.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto orders = Make<OrderRow>(&order_opt_);
    for (int64_t id = 1; id <= 5; ++id) {
      ASSERT_FALSE(orders->Add(LimitOrder(id, kPrice, 2, "addr1")));
    }
    // Its price puts order 6 outside kMarket, and its address puts it last in "addr_status", so
    // listings with and without a prefix give different rows.
    ASSERT_FALSE(orders->Add(LimitOrder(6, 2 * kPrice, 2, "addr2")));
    Save(*orders);
    auto depth = Make<DepthRow>(&depth_opt_);
    ASSERT_FALSE(depth->Add(Depth(kPrice, 2, 5)));
    ASSERT_FALSE(depth->Add(Depth(2 * kPrice, 2, 1)));
    ASSERT_FALSE(depth->Add(Depth(kPrice, 1, 3)));
    Save(*depth);
    // Drops whatever the setup recorded, so a test may expect its own first listing at index 0.
    kv_.calls.clear();
  }
  template <typename M>
  std::unique_ptr<Table> Make(Option* opt) {
    // The table keeps the pointer to `opt`, so callers pass the fixture's own options, which live
    // as long as the test.
    auto [t, err] = NewTable(std::make_unique<M>(), &kv_, opt);
    EXPECT_FALSE(err) << err.message();
    // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied,
    // so the move has to be written out.
    return std::move(t);
  }
  void Save(Table& t) {
    // Table::Save hands back the writes instead of storing them; the rows reach the store only
    // through Apply.
    auto [kvs, err] = t.Save();
    ASSERT_FALSE(err);
    ASSERT_FALSE(Apply(kv_, kvs));
  }

  RecordingKV kv_;
  Option order_opt_ = testrows::OrderOption();
  Option depth_opt_ = testrows::DepthOption();
};

TEST_F(QueryTest, IndexListingByPrefix) {
  auto t = Make<OrderRow>(&order_opt_);
  auto [rows, err] =
      t->ListIndex("market_order", kMarket, std::nullopt, 10, db::ListASC);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Ids(rows), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rows[0].Primary, Id(1));
  ASSERT_EQ(kv_.calls.size(), 1u);
  // The recorded prefix ends with the price, without the "-" that separates it from the primary
  // key in a full entry key.
  EXPECT_EQ(kv_.calls[0].prefix,
            "LODB-exchange-order-m-market_order-" + kMarket);
  EXPECT_FALSE(kv_.calls[0].key.has_value());

  // No prefix: every entry of the index, in key order.
  auto all = t->ListIndex("addr_status", "", std::nullopt, 0, db::ListDESC);
  // Count 0 brings back all six entries. Their texts are "addr1:0" for orders 1 to 5 and "addr2:0"
  // for order 6, so descending order begins with 6.
  ASSERT_FALSE(all.err);
  EXPECT_EQ(Ids(all.value), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
}

TEST_F(QueryTest, IndexPaging) {
  auto t = Make<OrderRow>(&order_opt_);
  struct Case {
    int32_t direction;
    std::optional<std::string> start;
    std::vector<int64_t> want;
  };
  // The start row itself is left out: ascending from 2 with count 2 gives 3 and 4. A page cut
  // short by the end of the prefix is no error, as ascending from 4 gives just 5.
  const Case cases[] = {
      {db::ListASC, std::nullopt, {1, 2}},
      {db::ListASC, Id(2), {3, 4}},
      {db::ListASC, Id(4), {5}},
      {db::ListDESC, std::nullopt, {5, 4}},
      {db::ListDESC, Id(4), {3, 2}},
      {db::ListDESC, Id(2), {1}},
      // An empty start position lists from the beginning.
      {db::ListASC, "", {1, 2}},
  };
  for (const Case& c : cases) {
    auto [rows, err] = t->ListIndex(
        "market_order", kMarket,
        c.start ? std::optional<std::string_view>(*c.start) : std::nullopt, 2,
        c.direction);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(Ids(rows), c.want) << c.direction << " " << c.start.value_or("-");
  }
  kv_.calls.clear();
  ASSERT_FALSE(
      t->ListIndex("market_order", kMarket, Id(3), 2, db::ListASC).err);
  // The start position is a full entry key, with the key text read from stored order 3 and its
  // primary key after the "-".
  EXPECT_EQ(kv_.calls.at(0).key,
            "LODB-exchange-order-m-market_order-" + kMarket + "-" + Id(3));
  // Past the last row.
  EXPECT_TRUE(
      t->ListIndex("market_order", kMarket, Id(5), 2, db::ListASC).err ==
      config::ErrNotFound);
}

// Several causes share ErrNotFound, so the call record is what tells a refusal from an empty
// listing. The unknown index is asked for with a start row because only then does ListIndex
// request a key text for that name.
TEST_F(QueryTest, IndexListingFailures) {
  auto t = Make<OrderRow>(&order_opt_);
  // Nothing under the prefix.
  EXPECT_TRUE(
      t->ListIndex("market_order", "zebo:MOLT:1", std::nullopt, 10, db::ListASC)
          .err == config::ErrNotFound);
  // A start row that is not stored: the store's not-found.
  EXPECT_TRUE(
      t->ListIndex("market_order", kMarket, Id(99), 10, db::ListASC).err ==
      config::ErrNotFound);
  // A start row of another address than the prefix: refused before List.
  kv_.calls.clear();
  // Order 6 has the text "addr2:0", which shares 4 of the 7 bytes of "addr1:0", so the prefix
  // check fails after the row is read.
  EXPECT_TRUE(
      t->ListIndex("addr_status", "addr1:0", Id(6), 10, db::ListASC).err ==
      config::ErrNotFound);
  EXPECT_TRUE(kv_.calls.empty());
  // An index the row description does not know.
  EXPECT_TRUE(t->ListIndex("nosuch", "", Id(1), 10, db::ListASC).err ==
              config::ErrNotFound);
}

// An index entry whose row is gone fails the page with the row's read
// error; no partial list comes back.
TEST_F(QueryTest, DanglingIndexEntry) {
  // An empty value stands for a deletion. Only the data row goes; the "market_order" entry still
  // names order 3.
  ASSERT_FALSE(kv_.Set("LODB-exchange-order-d-" + Id(3), ""));
  auto t = Make<OrderRow>(&order_opt_);
  auto [rows, err] =
      t->ListIndex("market_order", kMarket, std::nullopt, 10, db::ListASC);
  EXPECT_TRUE(err == config::ErrNotFound);
  // Orders 1 and 2 were already read when order 3 failed, yet they are dropped with the error.
  EXPECT_TRUE(rows.empty());
  // Pages that do not reach it still list.
  EXPECT_EQ(
      Ids(t->ListIndex("market_order", kMarket, std::nullopt, 2, db::ListASC)
              .value),
      (std::vector<int64_t>{1, 2}));
}

TEST_F(QueryTest, PrimaryListingNames) {
  auto t = Make<DepthRow>(&depth_opt_);
  // The first three names are fixed aliases. "price" gets to the primary listing only because it
  // equals this table's Primary option.
  for (const char* name : {"", "auto", "primary", "price"}) {
    kv_.calls.clear();
    auto [rows, err] =
        t->ListIndex(name, "zebo:MOLT:2", std::nullopt, 10, db::ListASC);
    ASSERT_FALSE(err) << name;
    EXPECT_EQ(Primaries(rows),
              (std::vector<std::string>{"zebo:MOLT:2:0000000100000000",
                                        "zebo:MOLT:2:0000000200000000"}))
        << name;
    // The "-d-" part shows that data rows were listed, not index entries.
    EXPECT_EQ(kv_.calls.at(0).prefix, "LODB-exchange-depth-d-zebo:MOLT:2")
        << name;
  }
}

// A primary start key is used as text, without a lookup. "zebo:MOLT:2:0" matches no row but sorts
// before both sell levels, so an ascending page after it begins with the lower price.
TEST_F(QueryTest, PrimaryListingStartKey) {
  auto t = Make<DepthRow>(&depth_opt_);
  auto [rows, err] = t->ListIndex(
      "price", "zebo:MOLT:2", "zebo:MOLT:2:0000000200000000", 10, db::ListDESC);
  ASSERT_FALSE(err);
  EXPECT_EQ(Primaries(rows),
            (std::vector<std::string>{"zebo:MOLT:2:0000000100000000"}));
  ASSERT_EQ(kv_.calls.size(), 1u);
  EXPECT_EQ(kv_.calls[0].prefix, "LODB-exchange-depth-d-zebo:MOLT:2");
  EXPECT_EQ(kv_.calls[0].key,
            "LODB-exchange-depth-d-zebo:MOLT:2:0000000200000000");
  EXPECT_EQ(kv_.calls[0].count, 10);
  EXPECT_EQ(kv_.calls[0].direction, db::ListDESC);
  // The start row is not read: a key that is not stored still pages.
  EXPECT_EQ(Primaries(t->ListIndex("price", "zebo:MOLT:2", "zebo:MOLT:2:0", 1,
                                   db::ListASC)
                          .value),
            (std::vector<std::string>{"zebo:MOLT:2:0000000100000000"}));
  // A start key outside the prefix: nothing, without List.
  kv_.calls.clear();
  EXPECT_TRUE(t->ListIndex("price", "zebo:MOLT:2",
                           "zebo:MOLT:1:0000000100000000", 10, db::ListASC)
                  .err == config::ErrNotFound);
  EXPECT_TRUE(kv_.calls.empty());
}

TEST_F(QueryTest, PrimaryListingOfAMalformedRow) {
  // Five bytes cannot hold even the 8-byte length that opens a stored row, so decoding fails and
  // the listing returns that error.
  ASSERT_FALSE(kv_.Set("LODB-exchange-depth-d-zz", "short"));
  auto t = Make<DepthRow>(&depth_opt_);
  EXPECT_TRUE(t->ListIndex("", "zz", std::nullopt, 10, db::ListASC).err ==
              config::ErrDecode);
}

TEST_F(QueryTest, ListAndListOneTakeThePrefixFromARecord) {
  auto t = Make<OrderRow>(&order_opt_);
  auto q = t->GetQuery();
  ASSERT_TRUE(q.has_value());
  // The id 0 plays no part: "market_order" is built from symbols, op and price, so this record
  // yields kMarket as the prefix.
  auto [rows, err] = q->List("market_order", LimitOrder(0, kPrice, 2),
                             std::nullopt, 3, db::ListASC);
  ASSERT_FALSE(err);
  EXPECT_EQ(Ids(rows), (std::vector<int64_t>{1, 2, 3}));
  // A primary name takes the Primary field's text: the whole id.
  auto one = q->ListOne("primary", LimitOrder(4, kPrice, 2), std::nullopt);
  ASSERT_FALSE(one.err);
  EXPECT_EQ(one.value.Primary, Id(4));
  // No record: no prefix; ListOne lists in descending order.
  auto last = q->ListOne("market_order", nullptr, std::nullopt);
  ASSERT_FALSE(last.err);
  // Without a prefix the whole index is listed, and order 6 has the highest price text, so it
  // comes first in descending order.
  EXPECT_EQ(last.value.Primary, Id(6));
  // A record of another type.
  EXPECT_TRUE(
      q->List("market_order", Depth(1, 1, 1), std::nullopt, 1, db::ListASC)
          .err == config::ErrTypeAsset);
  // Empty listing.
  EXPECT_TRUE(
      q->ListOne("market_order", LimitOrder(0, 3 * kPrice, 2), std::nullopt)
          .err == config::ErrNotFound);
}

// Both routes are tried, the index listing and then the primary one, since each has its own `List`
// call and must return the store's error unchanged.
TEST_F(QueryTest, ListErrorsPassThrough) {
  const Error down = NewError("store down");
  db::FaultyKV faulty(&kv_.inner);
  faulty.list_fault = db::FaultyKV::FailPrefix("", down);
  // Declared before the table, so it is destroyed after it.
  Option opt = testrows::OrderOption();
  auto [t, err] = NewTable(std::make_unique<OrderRow>(), &faulty, &opt);
  ASSERT_FALSE(err);
  EXPECT_TRUE(
      t->ListIndex("market_order", kMarket, std::nullopt, 10, db::ListASC)
          .err == down);
  EXPECT_TRUE(t->ListIndex("", "", std::nullopt, 10, db::ListASC).err == down);
}

TEST(QueryStoreTest, OnlyAStoreThatListsCanBeListed) {
  PlainKV plain;
  Option opt = testrows::OrderOption();
  auto [t, err] = NewTable(std::make_unique<OrderRow>(), &plain, &opt);
  ASSERT_FALSE(err);
  // The table itself is created without error on such a store; the failure appears when a listing
  // is asked for.
  auto [rows, lerr] =
      t->ListIndex("market_order", "", std::nullopt, 10, db::ListASC);
  EXPECT_EQ(lerr.message(), "list only support KVDB interface");
  EXPECT_FALSE(t->GetQuery().has_value());
  // A store given to GetQuery is used instead.
  db::MemKV other;
  auto q = t->GetQuery(&other);
  ASSERT_TRUE(q.has_value());
  // The second store is empty, so ErrNotFound in place of the earlier message shows that the
  // listing reached it.
  EXPECT_TRUE(q->ListIndex("", "", std::nullopt, 10, db::ListASC).err ==
              config::ErrNotFound);
}

TEST(CommonPrefixTest, Cases) {
  struct Case {
    std::string a, b, want;
  };
  // The shorter key appears on either side, as the loop bound must hold for both.
  const Case cases[] = {
      {"ab", "abc", "ab"}, {"abc", "ab", "ab"}, {"abx", "aby", "ab"},
      {"abc", "", ""},     {"", "abc", ""},     {"abc", "abc", "abc"},
      {"xbc", "abc", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commonPrefix(c.a, c.b), c.want) << c.a << " " << c.b;
  }
  for (const char* name : {"", "auto", "primary"}) {
    EXPECT_TRUE(isPrimaryIndex(name)) << name;
  }
  // The function knows no table, so a Primary field name is not recognised here; ListIndex
  // compares that separately.
  EXPECT_FALSE(isPrimaryIndex("price"));
}

}  // namespace
}  // namespace quarnel::table
