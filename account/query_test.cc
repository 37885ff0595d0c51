/*
 * Checks the read queries of an account database for one asset, "MOLT" of the executor "token",
 * against an in-memory node. Tests put hand-encoded accounts under full state keys, call a query
 * through acc_, and compare the reply and, for range queries, the request that reached the store.
 * FakeAPI stands between the two: it keeps requests before forwarding them and can alter replies
 * on their way back. The state hash decides which stored version a read sees, so the same key
 * holds different balances in kState and kOld. ExecBalanceTest adds records for one holder at two
 * executors on top of the common set-up.
 */
#include "account/query.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "client/mem_api.h"
#include "common/db/mem_kv.h"
#include "common/log/handler.h"
#include "queue/queue.h"
#include "testing/hex.h"
#include "types/config/cfgstring.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::account {
namespace {

using config::testutil::LogCapture;
using testhex::Unhex;

// Executor addresses (derived apart with python3 hashlib: base58 of
// version 0, RIPEMD-160 of SHA-256 of the double SHA-256 of the address
// seed and the name, and the checksum). The "coins" and "token" ones serve
// as user addresses below.
constexpr std::string_view kExchange = "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv";
constexpr std::string_view kAlice = "1LKqwrXe4DWfZvrAmRCCWwVGXrDkQLDkBR";
constexpr std::string_view kBob = "146EdoJxfxUMCazDUmhKKbKcNLPiihhpcE";

constexpr std::string_view kPrefix = "mavl-token-MOLT-";
const std::string kState = "\x01\x02";  // the last block's state
const std::string kOld = "\x0a\x0b";    // an older state, "0a0b" in hex

// Account encodings by hand: balance is field 2 (0x10), frozen field 3
// (0x18), addr field 4 (0x22, length, bytes).
const std::string kBal5 = Unhex("1005220155");  // 5, "U"
// Read as pairs: 10 07 is balance 7, 18 02 is frozen 2, and 22 01 56 is a one-byte address "V".
const std::string kBal7Frz2 = Unhex(
    "100718022201"
    "56");                                          // 7, 2, "V"
// 300 takes two varint bytes, low seven bits first: ac gives 44, 02 gives 2 * 128 = 256, and 44 +
// 256 = 300.
const std::string kBal300 = Unhex("10ac02220157");  // 300, "W"
// The byte has its continuation bit set and nothing follows it, so not even a field tag can be
// read.
const std::string kBad = Unhex("ff");               // no record

// Built at the first call, which comes from a running test and so after the start-up steps of the
// test main; later tests share it.
config::QuarnelConfigPtr Config() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

std::string Plain(std::string_view addr) {
  return std::string(kPrefix) + std::string(addr);
}
// Executor first, then holder: Exec("E1", "H") is "mavl-token-MOLT-exec-E1:H". The holder comes
// last, which is why a listing by holder needs a suffix filter.
std::string Exec(std::string_view e, std::string_view addr) {
  return std::string(kPrefix) + "exec-" + std::string(e) + ":" +
         std::string(addr);
}

// The stand-in, with its store replies open to tampering and the last
// listing requests kept.
class FakeAPI : public client::MemQueueAPI {
 public:
  FakeAPI() : MemQueueAPI(Config()) {}

  // Left empty, these hooks change nothing. They run on the reply after the in-memory store has
  // answered, so the stored state itself stays intact.
  std::function<void(::types::StoreReplyValue*)> tamperGet;
  std::function<void(::types::StoreListReply*)> tamperList;
  ::types::StoreList lastList;
  ::types::IterateRangeByStateHash lastRange;

  client::Reply<::types::StoreReplyValue> StoreGet(
      const ::types::StoreGet& req) override {
    auto r = MemQueueAPI::StoreGet(req);
    // Both checks are needed: a failed call may carry no value, and calling an empty std::function
    // throws.
    if (r.value && tamperGet) tamperGet(r.value.get());
    return r;
  }
  client::Reply<::types::StoreListReply> StoreList(
      const ::types::StoreList& req) override {
    // Copied before the call is forwarded, so the request can be examined even if the store then
    // fails.
    lastList = req;
    auto r = MemQueueAPI::StoreList(req);
    if (r.value && tamperList) tamperList(r.value.get());
    return r;
  }
  client::Reply<::types::ReplyGetTotalCoins> StoreGetTotalCoins(
      const ::types::IterateRangeByStateHash& req) override {
    lastRange = req;
    return MemQueueAPI::StoreGetTotalCoins(req);
  }
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [acc, err] = NewAccountDB(Config(), "token", "MOLT", &kv_);
    ASSERT_TRUE(err.ok());
    acc_ = std::move(acc);
    ::types::Header h;
    // Requests without a state hash read the state of the last header, so kState is what tests see
    // unless they name another.
    h.set_statehash(kState);
    api_.SetLastHeader(h);
  }

  // stateHash is hex text here, with or without 0x, and empty means the last block's state. The
  // total and executor listings below take the raw hash bytes instead.
  Result<std::vector<pb::Account>> Balance(std::vector<std::string> addrs,
                                           std::string execer = "",
                                           std::string assetExec = "",
                                           std::string stateHash = "") {
    pb::ReqBalance req;
    for (auto& a : addrs) req.add_addresses(a);
    req.set_execer(execer);
    req.set_asset_exec(assetExec);
    req.set_statehash(stateHash);
    return acc_->GetBalance(api_, req);
  }

  // acc_ gets a pointer to kv_, so kv_ must outlive it. Members are destroyed in reverse order, so
  // keep kv_ declared before acc_.
  db::MemKV kv_;
  FakeAPI api_;
  std::unique_ptr<DB> acc_;
};

// The edge is the end of a key range: the last byte below FF goes up by one, and FF bytes after it
// stay in place instead of being cut. So 61 FE FF FF becomes 61 FF FF FF. Text that is empty or
// all FF has no byte to raise and comes back unchanged.
TEST(GenPrefixEdge, RaisesLastByteBelowFF) {
  struct Case {
    // Inputs with a zero byte need an explicit length, since a bare literal would end at the zero.
    std::string in, want;
  } cases[] = {
      {"mavl-coins-zebo-exec-", "mavl-coins-zebo-exec."},
      {"abc", "abd"},
      {"mavl-token-MOLT-exec-E:", "mavl-token-MOLT-exec-E;"},
      {"a\xff", "b\xff"},
      {std::string("a\xfe\xff\xff"), std::string("a\xff\xff\xff")},
      {std::string("\x00", 1), std::string("\x01", 1)},
      {"\xff\xff", "\xff\xff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(genPrefixEdge(c.in), c.want) << testhex::Hex(c.in);
  }
}

// These reads go to kv_ and not through the node, so no state hash takes part.
TEST_F(QueryTest, AccountKeyAndLocalReads) {
  EXPECT_EQ(acc_->AccountKey("abc"), "mavl-token-MOLT-abc");
  ASSERT_TRUE(kv_.Set(Plain("u"), kBal5).ok());
  auto accs = acc_->LoadAccountsDB({"u", "nobody"});
  ASSERT_EQ(accs.size(), 2u);
  EXPECT_EQ(accs[0].balance(), 5);
  // A stored record keeps the address inside it, "U", although it was asked for as "u". Only a
  // missing account gets the asked address.
  EXPECT_EQ(accs[0].addr(), "U");
  EXPECT_EQ(accs[1].balance(), 0);
  EXPECT_EQ(accs[1].addr(), "nobody");
}

TEST_F(QueryTest, PlainBalances) {
  // kAlice holds 5 now and 7 in the older state, so the balance alone tells which state was read.
  api_.SetState(kState, Plain(kAlice), kBal5);
  api_.SetState(kState, Plain(kExchange), kBal300);
  api_.SetState(kOld, Plain(kAlice), kBal7Frz2);
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    std::string execer, assetExec, stateHash;
    // In the order of addrs, with 0 for an account that is not stored; balances are not packed
    // together when one is missing.
    std::vector<int64_t> balances;
  } cases[] = {
      // An empty execer reads plain accounts whatever asset_exec says; an
      // executor name stands for the executor's address.
      {"no execer",
       {std::string(kAlice), "exchange", std::string(kBob)},
       "",
       "coins",
       "",
       {5, 300, 0}},
      {"execer is the asset's",
       {std::string(kAlice)},
       "token",
       "token",
       "",
       {5}},
      {"older state", {std::string(kAlice)}, "", "", "0x0a0b", {7}},
      {"older state without 0x", {std::string(kAlice)}, "", "", "0a0b", {7}},
      {"no addresses", {}, "", "", "", {}},
      // The longest executor name still has an address.
      {"100-byte name", {std::string(100, 'x')}, "", "", "", {0}},
  };
  for (const auto& c : cases) {
    auto [accs, err] = Balance(c.addrs, c.execer, c.assetExec, c.stateHash);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    std::vector<int64_t> got;
    for (const auto& a : accs) got.push_back(a.balance());
    EXPECT_EQ(got, c.balances) << c.name;
  }
  auto [accs, err] = Balance({std::string(kBob)});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(accs[0].addr(), kBob);  // nothing stored: the asked address
}

TEST_F(QueryTest, ExecBalances) {
  api_.SetState(kState, Exec(kExchange, kAlice), kBal5);
  api_.SetState(kOld, Exec(kExchange, kAlice), kBal7Frz2);
  // A different amount from the executor account's 5, so reading the plain key by mistake would
  // show up as 300.
  api_.SetState(kState, Plain(kAlice), kBal300);  // not asked for
  {
    // The name "exchange" is turned into kExchange before the key is built, so this finds the
    // record stored under Exec(kExchange, kAlice).
    auto [accs, err] =
        Balance({std::string(kAlice), std::string(kBob)}, "exchange", "coins");
    ASSERT_TRUE(err.ok()) << err.message();
    ASSERT_EQ(accs.size(), 2u);
    EXPECT_EQ(accs[0].balance(), 5);
    EXPECT_EQ(accs[1].balance(), 0);
    EXPECT_EQ(accs[1].addr(), kBob);
  }
  {
    auto [accs, err] =
        Balance({std::string(kAlice)}, "exchange", "coins", "0a0b");
    ASSERT_TRUE(err.ok()) << err.message();
    ASSERT_EQ(accs.size(), 1u);
    EXPECT_EQ(accs[0].balance(), 7);
    EXPECT_EQ(accs[0].frozen(), 2);
  }
}

// One bad address, name, hash or record fails the whole request, whichever key form it uses.
TEST_F(QueryTest, BalanceFailuresFailTheRequest) {
  // kBob is unreadable under both key forms, so the executor path and the plain path each meet a
  // bad record.
  api_.SetState(kState, Exec(kExchange, kBob), kBad);
  api_.SetState(kState, Plain(kBob), kBad);
  // One byte past the 100-byte name that PlainBalances accepts.
  const std::string longName(101, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    std::string execer, assetExec, stateHash;
    Error want;  // nil: any error
  } cases[] = {
      // Over-long texts have no executor address: an error, not a stop.
      {"over-long address",
       {std::string(kAlice), longName},
       "",
       "",
       "",
       config::ErrInvalidAddress},
      {"over-long execer",
       {std::string(kAlice)},
       longName,
       "coins",
       "",
       config::ErrExecNameNotAllow},
      // An unreadable account must not be left out silently.
      {"exec account undecodable",
       {std::string(kAlice), std::string(kBob)},
       "exchange",
       "coins",
       "",
       nullptr},
      {"plain account undecodable", {std::string(kBob)}, "", "", "", nullptr},
      {"state hash not hex", {std::string(kAlice)}, "", "", "zz", nullptr},
      {"exec state hash not hex",
       {std::string(kAlice)},
       "exchange",
       "coins",
       "0xq1",
       nullptr},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto [accs, err] = Balance(c.addrs, c.execer, c.assetExec, c.stateHash);
    EXPECT_FALSE(err.ok()) << c.name;
    if (c.want) {
      // Errors compare by identity, so this demands the declared error itself and not one with the
      // same text.
      EXPECT_EQ(err, c.want) << c.name << ": " << err.message();
    }
    // No partial answer, even where kAlice comes first in the list and could have been answered.
    EXPECT_TRUE(accs.empty()) << c.name;
  }
}

// Both lookups, with and without an executor, must hand back the node's own error unchanged, so
// that callers can still compare it.
TEST_F(QueryTest, NodeErrorsPassThrough) {
  struct Case {
    const char* failing;
    std::string execer;
  } cases[] = {
      {"GetLastHeader", ""},
      {"StoreGet", ""},
      {"GetLastHeader", "exchange"},
      {"StoreGet", "exchange"},
  };
  for (const auto& c : cases) {
    // The hook gets the operation's name and returns nil to let it through. It holds c by
    // reference, so it is good for this pass only and the next pass replaces it.
    api_.fail = [&](std::string_view op) {
      return op == c.failing ? queue::ErrQueueTimeout : Error();
    };
    // A new capture for each case, so the level found below belongs to this call and not to an
    // earlier one.
    LogCapture logs;
    auto [accs, err] = Balance({std::string(kAlice)}, c.execer, "coins");
    EXPECT_EQ(err, queue::ErrQueueTimeout) << c.failing << " " << c.execer;
    EXPECT_EQ(logs.LevelOf("GetBalance"), log::LvlError);
  }
}

// Values are matched to addresses by position, and an absent account still takes a place. Two
// addresses therefore need two values; the altered replies carry three and one. Accepting either
// could pair a balance with the wrong address.
TEST_F(QueryTest, ReplyCountMustMatchTheKeys) {
  api_.SetState(kState, Plain(kAlice), kBal5);
  struct Case {
    const char* name;
    std::function<void(::types::StoreReplyValue*)> tamper;
  } cases[] = {
      {"one value too many", [](auto* r) { r->add_values(kBal300); }},
      {"one value short", [](auto* r) { r->mutable_values()->RemoveLast(); }},
  };
  for (const auto& c : cases) {
    api_.tamperGet = c.tamper;
    auto [accs, err] =
        acc_->LoadAccounts(api_, {std::string(kAlice), std::string(kBob)});
    EXPECT_EQ(err, ErrReplyCount) << c.name;
    EXPECT_TRUE(accs.empty()) << c.name;
  }
}

TEST_F(QueryTest, ExecAccountHistoryReads) {
  api_.SetState(kOld, Exec(kExchange, kAlice), kBal5);
  api_.SetState(kOld, Exec(kExchange, "bad"), kBad);
  {
    // The holder comes before the executor here, the reverse of Exec's order. The state hash is
    // raw bytes.
    auto [acc, err] =
        acc_->LoadExecAccountHistoryQueue(api_, kAlice, kExchange, kOld);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(acc.balance(), 5);
  }
  {
    // An account absent from that state is no error: it comes back empty under the asked address.
    auto [acc, err] =
        acc_->LoadExecAccountHistoryQueue(api_, kBob, kExchange, kOld);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(acc.addr(), kBob);
    EXPECT_EQ(acc.balance(), 0);
  }
  {
    auto [acc, err] =
        acc_->LoadExecAccountHistoryQueue(api_, "bad", kExchange, kOld);
    EXPECT_FALSE(err.ok());
  }
  // A reply with no values at all differs from a value for an absent account, and gives
  // ErrNotFound instead of an empty account.
  api_.tamperGet = [](auto* r) { r->clear_values(); };
  auto [acc, err] =
      acc_->LoadExecAccountHistoryQueue(api_, kAlice, kExchange, kOld);
  EXPECT_EQ(err, config::ErrNotFound);
}

TEST_F(QueryTest, TotalCoinsCoverPlainAccountsOnly) {
  api_.SetState(kState, Plain(kAlice), kBal5);
  api_.SetState(kState, Plain(kBob), kBal7Frz2);
  api_.SetState(kState, Exec(kExchange, kAlice), kBal300);
  pb::ReqGetTotalCoins req;
  req.set_execer("token");
  req.set_symbol("MOLT");
  req.set_statehash(kState);
  {
    auto [r, err] = acc_->GetTotalCoins(api_, req);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(api_.lastRange.start(), "mavl-token-MOLT-");
    // Plain addresses begin with a digit, which sorts before "e", so ending the range at "exec"
    // keeps them and leaves out the executor accounts.
    EXPECT_EQ(api_.lastRange.end(), "mavl-token-MOLT-exec");
    EXPECT_EQ(r->num(), 2);
    // 5 + 7; the 2 that kBob has frozen are not counted, nor is the 300 held at the executor.
    EXPECT_EQ(r->amount(), 12);
  }
  // A start key replaces the asset prefix as the start of the range, and the account at that key
  // is still counted.
  req.set_startkey(Plain(kAlice));
  req.set_count(5);
  auto [r, err] = acc_->GetTotalCoins(api_, req);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(api_.lastRange.start(), Plain(kAlice));
  EXPECT_EQ(api_.lastRange.count(), 5);
  EXPECT_EQ(r->amount(), 5);  // kBob's key ("...-146E") sorts before
}

class ExecBalanceTest : public QueryTest {
 protected:
  void SetUp() override {
    // The common set-up must come first, since it creates acc_ and sets the last header; the
    // records here only add to it.
    QueryTest::SetUp();
    // H has 5 at E1 and 7 plus 2 frozen at E2. The two records of 300 must not appear in any
    // result for H.
    api_.SetState(kState, Exec("E1", "H"), kBal5);
    api_.SetState(kState, Exec("E2", "H"), kBal7Frz2);
    api_.SetState(kState, Exec("E1", "G"), kBal300);  // another holder
    api_.SetState(kState, Plain("H"), kBal300);       // not an exec account
  }
  // An empty execAddr asks for all executors of H, and a count of 0 for as many records as one
  // page may hold.
  pb::ReqGetExecBalance Req(std::string execAddr = "", int64_t count = 0) {
    pb::ReqGetExecBalance req;
    req.set_execer("token");
    req.set_symbol("MOLT");
    req.set_statehash(kState);
    req.set_addr("H");
    req.set_execaddr(execAddr);
    req.set_count(count);
    return req;
  }
};

TEST_F(ExecBalanceTest, ListsEveryExecutorOfAHolder) {
  auto [r, err] = acc_->GetExecBalance(api_, Req());
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(api_.lastList.start(), "mavl-token-MOLT-exec-");
  // The prefix edge of the start: "-" (2D) raised by one is "." (2E), so the range holds just the
  // keys that begin with "exec-".
  EXPECT_EQ(api_.lastList.end(), "mavl-token-MOLT-exec.");
  // The range alone would also bring in G's record at E1; the suffix narrows it to the holder.
  EXPECT_EQ(api_.lastList.suffix(), "H");
  EXPECT_EQ(api_.lastList.mode(), 2);
  ASSERT_EQ(r->items_size(), 2);
  EXPECT_EQ(r->items(0).execaddr(), "E1");
  EXPECT_EQ(r->items(0).active(), 5);
  EXPECT_EQ(r->items(1).execaddr(), "E2");
  EXPECT_EQ(r->items(1).active(), 7);
  EXPECT_EQ(r->items(1).frozen(), 2);
  // Active and frozen together: 5 + (7 + 2) = 14, split below into 12 and 2.
  EXPECT_EQ(r->amount(), 14);
  EXPECT_EQ(r->amountactive(), 12);
  EXPECT_EQ(r->amountfrozen(), 2);
  // An empty next key tells the caller that the listing is complete.
  EXPECT_TRUE(r->nextkey().empty());
}

TEST_F(ExecBalanceTest, OneExecutor) {
  auto [r, err] = acc_->GetExecBalance(api_, Req("E2"));
  ASSERT_TRUE(err.ok());
  // The colon is part of the prefix, so E2 cannot also match a longer executor address that begins
  // with E2.
  EXPECT_EQ(api_.lastList.start(), "mavl-token-MOLT-exec-E2:");
  EXPECT_EQ(api_.lastList.end(), "mavl-token-MOLT-exec-E2;");
  ASSERT_EQ(r->items_size(), 1);
  EXPECT_EQ(r->items(0).execaddr(), "E2");
  EXPECT_EQ(r->amount(), 9);
}

TEST_F(ExecBalanceTest, PagesWithNextKey) {
  auto [first, err] = acc_->GetExecBalance(api_, Req("", 1));
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(first->items_size(), 1);
  EXPECT_EQ(first->items(0).execaddr(), "E1");
  // The next key is the first record not yet returned, not the last one returned, so the following
  // page starts on it without repeating or skipping any.
  EXPECT_EQ(first->nextkey(), Exec("E2", "H"));
  auto req = Req("", 1);
  req.set_nextkey(first->nextkey());
  auto [second, err2] = acc_->GetExecBalance(api_, req);
  ASSERT_TRUE(err2.ok());
  ASSERT_EQ(second->items_size(), 1);
  EXPECT_EQ(second->items(0).execaddr(), "E2");
  EXPECT_TRUE(second->nextkey().empty());
}

TEST_F(ExecBalanceTest, CountIsBounded) {
  struct Case {
    // Zero and negative counts become the maximum, as do larger ones. 2^62 has only zeros in its
    // low 32 bits, so a cut to 32 bits before the comparison would be noticed.
    int64_t asked, sent;
  } cases[] = {
      {1, 1},
      {MaxExecBalanceCount, MaxExecBalanceCount},
      {MaxExecBalanceCount + 1, MaxExecBalanceCount},
      {int64_t{1} << 62, MaxExecBalanceCount},
      {0, MaxExecBalanceCount},
      {-1, MaxExecBalanceCount},
  };
  for (const auto& c : cases) {
    auto [r, err] = acc_->GetExecBalance(api_, Req("", c.asked));
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(api_.lastList.count(), c.sent) << c.asked;
  }
}

TEST_F(ExecBalanceTest, RecordsAreLoggedAtDebugLevel) {
  LogCapture logs;
  // The full listing and the single-executor query write different log lines, so both must run
  // before the levels are checked.
  ASSERT_TRUE(acc_->GetExecBalance(api_, Req()).err.ok());
  ASSERT_TRUE(acc_->GetExecBalance(api_, Req("E1")).err.ok());
  EXPECT_EQ(logs.LevelOf("DB.GetExecBalance process one record"),
            log::LvlDebug);
  EXPECT_EQ(logs.LevelOf("DB.GetExecBalance record for specific exec addr"),
            log::LvlDebug);
}

// Unlike GetBalance, this query replaces the cause of a failure: a store timeout and a malformed
// key both come back as ErrTypeAsset.
TEST_F(ExecBalanceTest, FailuresAreErrTypeAsset) {
  struct Case {
    const char* name;
    std::string execAddr, nextKey;
    std::function<void(::types::StoreListReply*)> tamper;
    bool storeFails = false;
  } cases[] = {
      {"two colons", "", "",
       [](auto* r) {
         // "E1:X:H" could be split after E1 or after X, so the executor cannot be told from the
         // holder.
         r->add_keys(Exec("E1", "X:H"));
         r->add_values(kBal5);
       }},
      {"no colon", "", "",
       [](auto* r) {
         // Without a colon nothing separates an executor from the holder.
         r->add_keys("mavl-token-MOLT-exec-H");
         r->add_values(kBal5);
       }},
      {"key outside the prefix", "E1", "",
       [](auto* r) {
         // A well-formed key, but the request is for E1, so it lies outside the asked prefix
         // "exec-E1:".
         r->add_keys(Exec("E2", "H"));
         r->add_values(kBal5);
       }},
      {"key without value", "", "",
       [](auto* r) { r->add_keys(Exec("E3", "H")); }},
      {"store fails", "", "", nullptr, true},
      {"next key of another asset", "", "mavl-token-ZZZ-exec-E1:H", nullptr},
  };
  for (const auto& c : cases) {
    api_.tamperList = c.tamper;
    // Only the row with storeFails set makes the listing call itself fail; the other rows fail on
    // what the reply or the request holds.
    api_.fail = [&](std::string_view op) {
      return c.storeFails && op == "StoreList" ? queue::ErrQueueTimeout
                                               : Error();
    };
    auto req = Req(c.execAddr);
    req.set_nextkey(c.nextKey);
    LogCapture logs;
    auto [r, err] = acc_->GetExecBalance(api_, req);
    EXPECT_EQ(err, config::ErrTypeAsset) << c.name;
    // The two good records of H are dropped too: a failure gives a null reply, never a partial
    // total.
    EXPECT_EQ(r, nullptr) << c.name;
  }
}

}  // namespace
}  // namespace quarnel::account
