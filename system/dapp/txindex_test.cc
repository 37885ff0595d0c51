/*
 * Checks positions, paging, errors and counts against a small index written by hand. The fixture
 * puts entries straight into kv_, while the driver reads through faulty_, so a test can break one
 * prefix or one key without touching the data. Listings are strict and report a bad entry as an
 * error; address counts are lenient and fall back to 0.
 */
#include "system/dapp/txindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "common/db/mem_kv.h"
#include "system/dapp/driver.h"
#include "testing/hex.h"
#include "types/config/errors.h"

namespace quarnel::dapp {
namespace {

using testhex::Unhex;

class Indexer : public DriverBase {
 public:
  Indexer() { SetChild(this); }
  std::string GetDriverName() const override { return "indexer"; }
};

// For (5, 3) the sum is 500003, filled with zeros to 18 characters. The minus sign of (-1, 0)
// takes one of those places. The row with 75807 lands exactly on the largest int64 and is 19
// digits long, as the width is a minimum; one height further the product wraps to a negative
// number.
TEST(HeightIndexStr, ZeroFilledEighteenDigits) {
  struct Case {
    int64_t height, index;
    std::string want;
  } cases[] = {
      {5, 3, "000000000000500003"},
      {0, 0, "000000000000000000"},
      {1, 99999, "000000000000199999"},
      {-1, 0, "-00000000000100000"},
      {92233720368547, 75807, "9223372036854775807"},
      // Past int64 the position wraps (python3: (h * 100000) mod 2^64).
      {92233720368548, 0, "-9223372036854751616"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeightIndexStr(c.height, c.index), c.want)
        << c.height << "," << c.index;
  }
}

// ReplyTxInfo encodings by hand: hash field 1 (0x0a, length, bytes),
// height field 2 (0x10), index field 3 (0x18).
const std::string kH1 = Unhex("0a0268311001");      // "h1", 1, 0
// The closing 18 03 is index 3. kH1 has no such field, since an index of 0 is left out of the
// encoding.
const std::string kH5 = Unhex("0a02683510051803");  // "h5", 5, 3
const std::string kH9 = Unhex("0a02683910091802");  // "h9", 9, 2
const std::string kD4 = Unhex("0a02643410041801");  // "d4", 4, 1

// The members depend on their order: faulty_ is built with a pointer to kv_, so kv_ comes first.
class TxIndexTest : public ::testing::Test {
 protected:
  // The two entries that must fail to decode are cut short: in 0aff the length byte promises a
  // further byte, and so does the lone ff under count:bad.
  void SetUp() override {
    Put("TxAddrHash:A:000000000000100000", kH1);
    Put("TxAddrHash:A:000000000000500003", kH5);
    Put("TxAddrHash:A:000000000000900002", kH9);
    Put("TxAddrHash:AB:000000000000100000", kH1);  // another address
    Put("TxAddrDirHash:A:2:000000000000400001", kD4);
    Put("TxAddrDirHash:A:1:000000000000500003", kH5);
    Put("TxAddrHash:broken:000000000000100000", Unhex("0aff"));
    Put("count:A", Unhex("0807"));  // Int64{data: 7}
    Put("count:bad", Unhex("ff"));
    d_.SetLocalDB(&faulty_);
  }
  void Put(std::string_view k, std::string_view v) {
    ASSERT_TRUE(kv_.Set(k, v).ok());
  }
  // In these requests height -1 lists from the end that the direction starts at, and count 0 sets
  // no limit.
  static pb::ReqAddr Req(std::string addr, int32_t flag, int64_t height,
                         int64_t index, int32_t count, int32_t direction) {
    pb::ReqAddr r;
    r.set_addr(addr);
    r.set_flag(flag);
    r.set_height(height);
    r.set_index(index);
    r.set_count(count);
    r.set_direction(direction);
    return r;
  }
  static pb::ReqKey Key(std::string k) {
    pb::ReqKey r;
    r.set_key(k);
    return r;
  }

  db::MemKV kv_;
  db::FaultyKV faulty_{&kv_};
  Indexer d_;
};

// The start position itself is not returned: going up from (1, 0) gives h5 and h9, and going down
// from (5, 3) gives only h1 although two were asked for. A caller can therefore page on by passing
// the height and index of the last entry received.
TEST_F(TxIndexTest, PagesInBothDirections) {
  struct Case {
    const char* name;
    pb::ReqAddr req;
    std::vector<std::string> hashes;
  } cases[] = {
      {"all ascending", Req("A", 0, -1, 0, 0, db::ListASC), {"h1", "h5", "h9"}},
      {"all descending",
       Req("A", 0, -1, 0, 0, db::ListDESC),
       {"h9", "h5", "h1"}},
      {"first page", Req("A", 0, -1, 0, 2, db::ListASC), {"h1", "h5"}},
      {"after (1,0) up", Req("A", 0, 1, 0, 2, db::ListASC), {"h5", "h9"}},
      {"before (5,3) down", Req("A", 0, 5, 3, 2, db::ListDESC), {"h1"}},
      {"flag 2", Req("A", 2, -1, 0, 0, db::ListASC), {"d4"}},
      {"flag 1", Req("A", 1, -1, 0, 0, db::ListDESC), {"h5"}},
  };
  for (const auto& c : cases) {
    auto [r, err] = d_.GetTxsByAddr(c.req);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    std::vector<std::string> got;
    for (const auto& info : r->txinfos()) got.push_back(info.hash());
    EXPECT_EQ(got, c.hashes) << c.name;
  }
  // One entry after (5, 3) is the one at (9, 2); its height and index are what the next request
  // would start from.
  auto [r, err] = d_.GetTxsByAddr(Req("A", 0, 5, 3, 1, db::ListASC));
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(r->txinfos_size(), 1);
  EXPECT_EQ(r->txinfos(0).height(), 9);
  EXPECT_EQ(r->txinfos(0).index(), 2);
}

TEST_F(TxIndexTest, Failures) {
  const Error listFault = NewError("list broke");
  struct Case {
    const char* name;
    pb::ReqAddr req;
    std::string text;  // the error's text
  } cases[] = {
      {"flag below 0", Req("A", -1, -1, 0, 0, db::ListASC), "flag unknown"},
      {"no entries", Req("Z", 0, -1, 0, 0, db::ListASC), "tx does not exist"},
      {"flag without entries", Req("A", 3, -1, 0, 0, db::ListASC),
       "tx does not exist"},
      {"nothing after the last", Req("A", 0, 9, 2, 0, db::ListASC),
       "tx does not exist"},
      {"listing fails", Req("fault", 0, -1, 0, 0, db::ListASC), "list broke"},
  };
  std::vector<std::string> listed;
  // Each listing is noted before the fault is decided, so an empty listed proves that the store
  // was not asked.
  faulty_.list_fault = [&](std::string_view prefix) {
    listed.emplace_back(prefix);
    return prefix == "TxAddrHash:fault:" ? listFault : Error();
  };
  for (const auto& c : cases) {
    listed.clear();
    auto [r, err] = d_.GetTxsByAddr(c.req);
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_EQ(err.message(), c.text) << c.name;
    EXPECT_EQ(r, nullptr) << c.name;
    // A negative flag has no key prefix and must be refused before any listing.
    if (c.req.flag() < 0) {
      EXPECT_TRUE(listed.empty()) << "read before refusal";
    }
  }
  // The list fault leaves this prefix alone, so the listing succeeds and the error comes from
  // decoding the entry.
  auto [r, err] = d_.GetTxsByAddr(Req("broken", 0, -1, 0, 0, db::ListASC));
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(r, nullptr);
}

// The flag stays at 0, which is valid, so GetTxsByAddr gets past its flag check and fails on the
// missing store.
TEST(TxIndexWithoutStore, EveryReadIsAnError) {
  Indexer d;
  pb::ReqAddr addr;
  addr.set_addr("A");
  addr.set_height(-1);
  auto [txs, err] = d.GetTxsByAddr(addr);
  EXPECT_EQ(err, config::ErrNotInited);
  EXPECT_EQ(txs, nullptr);
  pb::ReqKey key;
  key.set_key("count:A");
  auto [n, cerr] = d.GetPrefixCount(key);
  EXPECT_EQ(cerr, config::ErrNotInited);
  EXPECT_EQ(n, nullptr);
  auto [m, aerr] = d.GetAddrTxsCount(key);
  EXPECT_EQ(aerr, config::ErrNotInited);
  EXPECT_EQ(m, nullptr);
}

// Counting by prefix does not decode, so the 5 under TxAddrHash: are three entries of A, one of AB
// and the broken one. The TxAddrDirHash keys do not share that prefix.
TEST_F(TxIndexTest, Counts) {
  struct Case {
    std::string prefix;
    int64_t want;
  } prefixes[] = {
      {"TxAddrHash:A:", 3},
      {"TxAddrHash:", 5},
      {"TxAddrDirHash:A:2:", 1},
      {"nothing", 0},
  };
  for (const auto& c : prefixes) {
    auto [r, err] = d_.GetPrefixCount(Key(c.prefix));
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(r->data(), c.want) << c.prefix;
  }

  // Only count:fault fails to read, so the other rows show what the stored bytes give.
  faulty_.get_fault = [](std::string_view key) {
    return key == "count:fault" ? NewError("read broke") : Error();
  };
  struct Stored {
    std::string key;
    int64_t want;
  } counts[] = {
      {"count:A", 7},
      {"count:missing", 0},
      {"count:bad", 0},  // not an Int64 encoding
      {"count:fault", 0},
  };
  // A missing, undecodable or unreadable count gives 0 without an error, so a caller cannot tell
  // these from an address with no transactions.
  for (const auto& c : counts) {
    auto [r, err] = d_.GetAddrTxsCount(Key(c.key));
    ASSERT_TRUE(err.ok()) << c.key;
    EXPECT_EQ(r->data(), c.want) << c.key;
  }
}

}  // namespace
}  // namespace quarnel::dapp
