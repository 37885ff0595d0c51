/*
 * Exercises the parts of DriverBase that work without handlers: admission by executor name, the
 * target address, names and chain position, the native-coin ledger and transaction groups. Most
 * tests build an Env, whose in-memory queue API gives the driver a main-chain or a parallel-chain
 * configuration, then set the block environment and read the answers back. The group tests make
 * whole groups, assemble blocks from chosen members and ask for the group around an index.
 */
#include "system/dapp/driver.h"

#include <gtest/gtest.h>

#include "client/mem_api.h"
#include "common/db/mem_kv.h"
#include "system/dapp/register.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"
#include "types/executor_test_util.h"
#include "types/tx.h"

namespace quarnel::dapp {
namespace {

using types::testutil::StopOf;

// Built on the first call and shared by the tests after it, so a test must not change it.
config::QuarnelConfigPtr MainCfg() {
  static auto cfg = config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}
config::QuarnelConfigPtr ParaCfg() {
  // The title makes this a parallel chain. It is also the prefix the allow rules cut, so
  // "user.p.test.exchange" is compared as "exchange".
  static auto cfg =
      config::NewQuarnelConfig("Title=\"user.p.test.\"\nCoinSymbol=\"bty\"\n");
  return cfg;
}

// The smallest concrete driver: GetDriverName is the one operation DriverBase leaves open. No
// executor type is set, so whatever depends on one answers null or false.
class Exchange : public DriverBase {
 public:
  Exchange() { SetChild(this); }
  std::string GetDriverName() const override { return "exchange"; }
};

// The driver keeps a plain pointer to api, so api is declared first and destroyed last, and an Env
// has to stay where it was built.
struct Env {
  explicit Env(config::QuarnelConfigPtr cfg) : api(std::move(cfg)) {
    d.SetAPI(&api);
  }
  client::MemQueueAPI api;
  Exchange d;
};

// Each name satisfies at most one of the three rules. "exchange2" shows that the whole name is
// compared, not its beginning, and "user.exchange.x.y" fails because its last part, "x.y", holds a
// dot.
TEST(Allow, MainChainRules) {
  Env e(MainCfg());
  struct Case {
    std::string execer;
    bool same, dot1, dot2;
  } cases[] = {
      {"exchange", true, false, false},
      {"user.exchange", false, true, false},
      {"user.exchange.x", false, false, true},
      {"user.exchange.x.y", false, false, false},
      {"user.token.x", false, false, false},
      {"exchange2", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e.d.AllowIsSame(c.execer), c.same) << c.execer;
    EXPECT_EQ(e.d.AllowIsUserDot1(c.execer), c.dot1) << c.execer;
    EXPECT_EQ(e.d.AllowIsUserDot2(c.execer), c.dot2) << c.execer;
    pb::Transaction tx;
    tx.set_execer(c.execer);
    // Allow follows the first rule alone: "user.exchange" passes AllowIsUserDot1 and is still
    // refused.
    EXPECT_EQ(e.d.Allow(tx, 0), c.same ? Error() : config::ErrNotAllow)
        << c.execer;
  }
}

// A name without the title passes too, while another chain's title is not cut, so
// "user.p.other.exchange" is compared whole and refused.
TEST(Allow, ParallelChainCutsItsOwnTitle) {
  Env e(ParaCfg());
  struct Case {
    std::string execer;
    bool allowed;
  } cases[] = {{"user.p.test.exchange", true},
               {"exchange", true},
               {"user.p.other.exchange", false}};
  for (const auto& c : cases) {
    pb::Transaction tx;
    tx.set_execer(c.execer);
    EXPECT_EQ(e.d.Allow(tx, 0).ok(), c.allowed) << c.execer;
  }
  // The cut comes before the "user." rules: what remains is "user.exchange.a", the driver name
  // followed by one part without dots.
  EXPECT_TRUE(e.d.AllowIsUserDot2("user.p.test.user.exchange.a"));
}

TEST(Driver, ConfigNeedsAnAPI) {
  Exchange d;
  pb::Transaction tx;
  const std::string want = "check object is nil (QuarnelConfig)";
  EXPECT_EQ(StopOf([&] { (void)d.Allow(tx, 0); }), want);
  // Setting the store needs the configuration because this first call makes the ledger.
  EXPECT_EQ(StopOf([&] { d.SetStateDB(nullptr); }), want);
  EXPECT_EQ(StopOf([&] { d.GetLastHash(); }), want);
  // An API that holds no configuration stops with the same text as no API at all.
  client::MemQueueAPI noCfg(nullptr);
  d.SetAPI(&noCfg);
  EXPECT_EQ(StopOf([&] { d.GetMainHeight(); }), want);
}

// No API is set here, as CheckTx needs no configuration. The address comes from the full execer,
// title included. A name of 100 bytes is the longest accepted; at 101 the length error wins over
// the address error, though `to` is empty as well.
TEST(CheckTx, TargetIsTheExecutorAddress) {
  Exchange d;
  const std::string longName(101, 'x');
  const std::string maxName(100, 'x');
  struct Case {
    std::string execer;
    std::string to;
    Error want;
  } cases[] = {
      {"exchange", ExecAddress("exchange"), nullptr},
      {"exchange", "", config::ErrToAddrNotSameToExecAddr},
      {"exchange", ExecAddress("token"), config::ErrToAddrNotSameToExecAddr},
      {"user.p.test.exchange", ExecAddress("user.p.test.exchange"), nullptr},
      {maxName, ExecAddress(maxName), nullptr},
      // Outside text that the address derivation would refuse with a stop.
      {longName, "", config::ErrExecNameNotAllow},
  };
  for (const auto& c : cases) {
    pb::Transaction tx;
    tx.set_execer(c.execer);
    tx.set_to(c.to);
    EXPECT_EQ(d.CheckTx(tx, 0), c.want) << c.execer.substr(0, 20);
  }
}

TEST(Driver, NamesAndChainPosition) {
  Env e(MainCfg());
  // Until a name is set, both getters fall back to the driver name.
  EXPECT_EQ(e.d.GetName(), "exchange");
  EXPECT_EQ(e.d.GetCurrentExecName(), "exchange");
  e.d.SetName("user.p.test.exchange");
  e.d.SetCurrentExecName("cur");
  EXPECT_EQ(e.d.GetName(), "user.p.test.exchange");
  EXPECT_EQ(e.d.GetCurrentExecName(), "cur");

  e.d.SetEnv(7, 1000, 3);
  e.d.SetBlockInfo("parent", "main", 99);
  // On the main chain the "main" hash and height 99 are ignored. The parallel chain below gets the
  // same input and answers with exactly those two.
  EXPECT_EQ(e.d.GetLastHash(), "parent");
  EXPECT_EQ(e.d.GetMainHeight(), 7);
  EXPECT_EQ(e.d.GetBlockTime(), 1000);
  EXPECT_EQ(e.d.GetDifficulty(), 3u);

  Env p(ParaCfg());
  p.d.SetEnv(7, 1000, 3);
  p.d.SetBlockInfo("parent", "main", 99);
  EXPECT_EQ(p.d.GetLastHash(), "main");
  EXPECT_EQ(p.d.GetMainHeight(), 99);

  // Without an executor type these getters answer null instead of stopping.
  EXPECT_EQ(e.d.GetExecutorType(), nullptr);
  EXPECT_EQ(e.d.GetExecFuncMap(), nullptr);
  EXPECT_EQ(e.d.GetPayloadValue(), nullptr);
  EXPECT_FALSE(e.d.HasPayloadValue());
  EXPECT_EQ(e.d.ExecutorOrder(), 0);
  EXPECT_FALSE(e.d.CheckReceiptExecOk());
  e.d.SetExecutorAPI(&e.api, nullptr);
  ASSERT_NE(e.d.GetExecutorAPI(), nullptr);
  EXPECT_FALSE(e.d.GetExecutorAPI()->IsErr());
}

// The ledger is made before there is a state store, and SetStateDB rebinds it rather than
// replacing it. A pointer taken earlier therefore stays valid, and saving through it reaches the
// new store.
TEST(Driver, CoinsLedgerMadeOnceAndRebound) {
  Env e(MainCfg());
  account::DB* before = e.d.GetCoinsAccount();
  ASSERT_NE(before, nullptr);
  db::MemKV state;
  e.d.SetStateDB(&state);
  EXPECT_EQ(e.d.GetCoinsAccount(), before);
  EXPECT_EQ(e.d.GetStateDB(), &state);
  pb::Account acc;
  acc.set_addr("addr1");
  acc.set_balance(5);
  before->SaveAccount(acc);
  EXPECT_EQ(state.size(), 1u);
  EXPECT_EQ(e.d.GetCoinsAccount()->LoadAccount("addr1").balance(), 5);
}

// ---- Groups ----

constexpr int64_t kMin = 100000;

// Makes a group of n whose head pays for all members: with n = 3 the head's fee is 300000 and the
// others' is 0. The payload, such as "h1", tells the members apart in the results.
pb::Transactions Group(int n, const std::string& tag) {
  pb::Transactions g;
  for (int i = 0; i < n; ++i) {
    pb::Transaction* m = g.add_txs();
    m->set_execer("coins");
    m->set_payload(tag + std::to_string(i));
    m->set_nonce(i + 1);
    m->set_groupcount(n);
    m->set_fee(i == 0 ? kMin * n : 0);
  }
  // Runs once all fields are set; a member changed afterwards needs another call, as in
  // GroupIsChecked.
  types::RebuiltGroup(&g);
  return g;
}

// Copies the chosen members in the given order. Leaving some out gives the broken blocks the group
// tests need.
std::vector<pb::Transaction> Block(
    std::initializer_list<std::pair<const pb::Transactions*, int>> members) {
  std::vector<pb::Transaction> out;
  for (const auto& [g, i] : members) out.push_back(g->txs(i));
  return out;
}

std::vector<std::string> Payloads(const std::vector<pb::Transaction>& txs) {
  std::vector<std::string> out;
  for (const auto& tx : txs) out.push_back(tx.payload());
  return out;
}

// For "middle", index 3 is h1 with count 3, so its head can lie no further back than position 1.
// The head at 2 covers positions 2 to 4 and so holds the index.
TEST(GetTxGroup, FindsTheGroupHoldingIndex) {
  pb::Transactions single;
  single.add_txs()->set_execer("coins");
  pb::Transactions g = Group(2, "g"), h = Group(3, "h"), k = Group(2, "k");
  pb::Transactions big;
  *big.add_txs() = g.txs(0);
  // One above the limit of 20, so the count is refused before the members matter.
  big.mutable_txs(0)->set_groupcount(21);
  // A count of 20 is within the limit, but the block holds just the head, so the case fails on the
  // format instead.
  pb::Transactions max = Group(20, "m");

  struct Case {
    const char* name;
    std::vector<pb::Transaction> txs;
    int index;
    Error want;
    std::vector<std::string> group;
  } cases[] = {
      {"last member",
       Block({{&single, 0}, {&g, 0}, {&g, 1}}),
       2,
       nullptr,
       {"g0", "g1"}},
      {"head",
       Block({{&g, 0}, {&g, 1}, {&h, 0}, {&h, 1}, {&h, 2}}),
       2,
       nullptr,
       {"h0", "h1", "h2"}},
      {"middle",
       Block({{&g, 0}, {&g, 1}, {&h, 0}, {&h, 1}, {&h, 2}}),
       3,
       nullptr,
       {"h0", "h1", "h2"}},
      {"index at the end",
       Block({{&g, 0}, {&g, 1}}),
       2,
       config::ErrTxGroupIndex,
       {}},
      {"negative index",
       Block({{&g, 0}, {&g, 1}}),
       -1,
       config::ErrTxGroupIndex,
       {}},
      {"no group", Block({{&single, 0}}), 0, config::ErrTxGroupCount, {}},
      {"count 21", Block({{&big, 0}}), 0, config::ErrTxGroupCount, {}},
      {"count 20", Block({{&max, 0}}), 0, config::ErrTxGroupFormat, {}},
      // A member whose head is missing must not take the neighbouring
      // group, whose head lies groupCount places back, as its own.
      {"neighbour's head",
       Block({{&g, 0}, {&g, 1}, {&k, 1}}),
       2,
       config::ErrTxGroupFormat,
       {}},
      // Fewer members after the head than its count.
      {"cut short", Block({{&h, 0}, {&h, 1}}), 1, config::ErrTxGroupFormat, {}},
  };
  Env e(MainCfg());
  for (const auto& c : cases) {
    // One driver serves all cases, since SetTxs replaces the previous block.
    e.d.SetTxs(c.txs);
    auto [group, err] = e.d.GetTxGroup(c.index);
    EXPECT_EQ(err, c.want) << c.name << ": " << err.message();
    // Failing cases expect an empty list, so an error must not come with a partial group.
    EXPECT_EQ(Payloads(group), c.group) << c.name;
  }
}

TEST(GetTxGroup, GroupIsChecked) {
  pb::Transactions g = Group(2, "g");
  g.mutable_txs(0)->set_fee(0);  // the head no longer pays for the group
  // Rebuilding after the change leaves the fee as the only thing wrong, so the error comes from
  // the group check and not from finding the group.
  types::RebuiltGroup(&g);
  Env e(MainCfg());
  e.d.SetTxs({g.txs(0), g.txs(1)});
  // Asking through the second member still checks the whole group, including the head's fee.
  auto [group, err] = e.d.GetTxGroup(1);
  EXPECT_TRUE(err);
  EXPECT_TRUE(group.empty());
}

}  // namespace
}  // namespace quarnel::dapp
