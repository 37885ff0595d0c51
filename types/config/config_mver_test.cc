/*
 * Checks how versioned keys are split, bound to fork heights and looked up. The tests build tables
 * from short texts, from the built-in text or from a hand-made ConfigMap, bind them to a fork
 * table and then ask for values on both sides of a fork's height. Log records are captured and
 * program stops are caught as text, so warnings and refusals can be compared word for word.
 */
#include "types/config/config_mver.h"

#include <gtest/gtest.h>

#include <string>

#include "types/config/cfgstring.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::config {
namespace {

using testutil::LogCapture;
using testutil::StopMessage;

Forks TestNet() {
  Forks f;
  f.SetTestNetFork();
  return f;
}

TEST(Mver, SplitKeys) {
  ConfigMap data;
  data.emplace("mver.a", 1);                     // two parts: none
  data.emplace("mver.consensus.ForkX.bits", 2);  // three parts
  data.emplace("mver.exec.sub.exchange.Enable.k", 3);
  std::shared_ptr<const mverKeys> keys = splitMverKeys(data);
  ASSERT_EQ(keys->size(), 2u);
  // In the table's (byte) order: "mver.c..." before "mver.e...".
  const mverKey& a = (*keys)[0];
  EXPECT_EQ(a.fork, "ForkX");
  EXPECT_EQ(a.dappFork, "consensus.ForkX");
  EXPECT_EQ(a.prefix, "mver.consensus");
  EXPECT_EQ(a.suffix, "bits");
  EXPECT_EQ(a.base, "mver.consensus.bits");
  // Of the six parts, the last is the suffix, the one before it the fork, and the first four
  // joined make the prefix. "exchange" appears both in the prefix and in dappFork.
  const mverKey& b = (*keys)[1];
  EXPECT_EQ(b.fork, "Enable");
  EXPECT_EQ(b.dappFork, "exchange.Enable");
  EXPECT_EQ(b.prefix, "mver.exec.sub.exchange");
  EXPECT_EQ(b.suffix, "k");
  EXPECT_EQ(b.base, "mver.exec.sub.exchange.k");
}

// Tables sharing one text's split keys bind each to its own fork table.
TEST(Mver, SharedKeysBindPerTable) {
  auto data = std::make_shared<ConfigMap>();
  data->emplace("mver.exec.sub.exchange.Enable.k", 3);
  data->emplace("mver.exec.sub.exchange.k", 1);
  std::shared_ptr<const mverKeys> keys = splitMverKeys(*data);
  Forks early, late;
  early.SetDappFork("exchange", "Enable", 10);
  late.SetDappFork("exchange", "Enable", 20);
  mversion a(data, keys), b(data, keys);
  a.UpdateFork(early);
  b.UpdateFork(late);
  // At 15 the fork at 10 has been reached and the one at 20 has not, so the same data answers 3 in
  // one table and 1 in the other. The bound heights belong to the table, not to the shared keys.
  EXPECT_EQ(a.Get("mver.exec.sub.exchange.k", 15).value, ConfigValue(3));
  EXPECT_EQ(b.Get("mver.exec.sub.exchange.k", 15).value, ConfigValue(1));
  EXPECT_EQ(b.Get("mver.exec.sub.exchange.k", 20).value, ConfigValue(3));
}

TEST(Mver, BuiltInTextAtTestNetHeights) {
  std::unique_ptr<mversion> m = newMversion(cfgstring);
  m->UpdateFork(TestNet());
  struct Case {
    const char* key;
    int64_t height;
    ConfigValue want;
  };
  // Rows in pairs sit one below a fork's height and on it, for example 109999 and 110000: the new
  // value holds from the fork's own height on.
  const std::vector<Case> cases = {
      {"mver.consensus.powLimitBits", 0, "0x1f00ffff"},
      {"mver.consensus.powLimitBits", 1692673, "0x1f00ffff"},
      {"mver.consensus.powLimitBits", 1692674, "0x1f2fffff"},
      {"mver.consensus.ticket.targetTimespan", 109999, 2304},
      {"mver.consensus.ticket.targetTimespan", 110000, 288},
      {"mver.consensus.ticket.targetTimePerBlock", 109999, 16},
      {"mver.consensus.ticket.targetTimePerBlock", 110000, 2},
      {"mver.consensus.maxTxNumber", 0, 10000},
      {"mver.consensus.maxTxNumber", 110000, 10000},
      {"mver.consensus.fundKeyAddr", 3349999,
       "1DSU9EYnvVpeWqgYHfxzacrFLHnaWFTxBy"},
      {"mver.consensus.fundKeyAddr", 3350000,
       "1NBFhNvsknUfsRLBtkUyVz4LS97pfn1V5z"},
      // No fork part: a plain value at every height.
      {"mver.consensus.ticket.coinReward", 0, 18},
      {"mver.consensus.ticket.coinReward", MaxHeight, 18},
      // A versioned key can also be asked for directly.
      {"mver.consensus.ForkChainParamV2.powLimitBits", 0, "0x1f2fffff"},
  };
  for (const Case& c : cases) {
    auto [v, err] = m->Get(c.key, c.height);
    EXPECT_TRUE(err.ok()) << c.key;
    EXPECT_EQ(v, c.want) << c.key << " at " << c.height;
  }
  const auto& lists = m->version();
  ASSERT_EQ(lists.count("mver.consensus.ticket.targetTimespan"), 1u);
  const versionList& l = lists.at("mver.consensus.ticket.targetTimespan");
  EXPECT_EQ(l.prefix, "mver.consensus.ticket");
  EXPECT_EQ(l.suffix, "targetTimespan");
  EXPECT_EQ(l.data, (std::vector<int64_t>{110000}));
  // This key has four parts, so it is split as well, with "ticket" as its fork and
  // "consensus.ticket" as its contract fork. The fork table knows neither, so no list is made.
  EXPECT_EQ(lists.count("mver.consensus.ticket.coinReward"), 0u);
}

TEST(Mver, SameHeightGreaterForkNameWins) {
  // The text leaves out a plain mver.x.k on purpose, for the lookup below both forks further down.
  std::unique_ptr<mversion> m =
      newMversion("[mver.x.ForkA]\nk = 1\n[mver.x.ForkB]\nk = 2\n");
  Forks f;
  f.SetFork("ForkA", 10);
  f.SetFork("ForkB", 10);
  LogCapture logs;
  m->UpdateFork(f);
  // Keys are bound in byte order, so ForkA is met first and replaced.
  EXPECT_TRUE(logs.Has(log::LvlWarn,
                       "mver.x.k same fork height is set: old name is "
                       "'ForkA' new name is 'ForkB'"));
  EXPECT_EQ(m->Get("mver.x.k", 10).value, ConfigValue(2));
  EXPECT_EQ(m->Get("mver.x.k", 11).value, ConfigValue(2));

  // Below the first fork there is no base value.
  auto [v, err] = m->Get("mver.x.k", 9);
  // At 9 no fork height qualifies, so GetForkName falls back to the base key, which this text does
  // not contain.
  EXPECT_EQ(err, ErrNotFound);
  EXPECT_TRUE(v.is_nil());
  EXPECT_TRUE(logs.Has(log::LvlError, "mver config mver.x.k not found"));
  // A key without a version list is looked up as it stands and fails in the same way.
  EXPECT_EQ(m->Get("mver.nothing", 0).err, ErrNotFound);
  EXPECT_TRUE(logs.Has(log::LvlError, "mver config mver.nothing not found"));
}

TEST(Mver, SeveralForksInAscendingOrder) {
  // Names and heights are ordered differently here. Bound in byte order, ForkA, ForkB and ForkC
  // add 100, 50 and 200, so the list is right only once it has been sorted.
  std::unique_ptr<mversion> m = newMversion(
      "[mver.y]\nk = 0\n[mver.y.ForkC]\nk = 3\n[mver.y.ForkA]\nk = 1\n"
      "[mver.y.ForkB]\nk = 2\n");
  Forks f;
  f.SetFork("ForkA", 100);
  f.SetFork("ForkB", 50);
  f.SetFork("ForkC", 200);
  m->UpdateFork(f);
  EXPECT_EQ(m->version().at("mver.y.k").data,
            (std::vector<int64_t>{50, 100, 200}));
  // Heights below 50, negative ones included, get the base value 0. From 50 on the value is that
  // of the greatest fork height reached, so ForkB's 2 comes before ForkA's 1.
  const std::vector<std::pair<int64_t, int64_t>> want = {
      {-1, 0}, {49, 0}, {50, 2}, {99, 2}, {100, 1}, {199, 1}, {200, 3}};
  for (const auto& [h, v] : want) {
    EXPECT_EQ(m->Get("mver.y.k", h).value, ConfigValue(v)) << h;
  }
}

TEST(Mver, DappForkVersion) {
  std::unique_ptr<mversion> m = newMversion(
      "[mver.exec.sub.exchange.Enable]\nk = \"on\"\n"
      "[mver.exec.sub.exchange]\nk = \"off\"\n");
  Forks f;
  f.SetDappFork("exchange", "Enable", 20);
  m->UpdateFork(f);
  const versionList& l = m->version().at("mver.exec.sub.exchange.k");
  // The list remembers the two-part fork name, but the key is built with the part after the dot:
  // the prefix already ends in "exchange", and the full name would repeat it.
  EXPECT_EQ(l.forkname.at(20), "exchange.Enable");
  EXPECT_EQ(l.GetForkName(20), "mver.exec.sub.exchange.Enable.k");
  EXPECT_EQ(l.GetForkName(19), "mver.exec.sub.exchange.k");
  EXPECT_EQ(m->Get("mver.exec.sub.exchange.k", 19).value, ConfigValue("off"));
  EXPECT_EQ(m->Get("mver.exec.sub.exchange.k", 20).value, ConfigValue("on"));
}

TEST(Mver, VersionListRules) {
  versionList l("mver.a.k", "mver.a", "k");
  // With no versions added, every height gives the base key.
  EXPECT_EQ(l.GetForkName(100), "mver.a.k");
  EXPECT_EQ(StopMessage([&] { l.add("mver.b.k", 1, "ForkA"); }),
            "version list key not the same");
  l.add("mver.a.k", 5, "ForkB");
  LogCapture logs;
  l.add("mver.a.k", 5, "ForkA");  // smaller: kept out, nothing logged
  EXPECT_EQ(logs.Size(), 0u);
  EXPECT_EQ(l.forkname.at(5), "ForkB");
  // The second add at height 5 does not append the height again.
  EXPECT_EQ(l.data, (std::vector<int64_t>{5}));
}

TEST(Mver, BadTextStops) {
  // rfind with position 0 returns 0 only when the message begins with "toml: ", so the rest of the
  // parser's wording is left open.
  EXPECT_EQ(StopMessage([] { newMversion("[mver\n"); }).rfind("toml: ", 0), 0u);
}

}  // namespace
}  // namespace quarnel::config
