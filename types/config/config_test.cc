/*
 * Tests building a configuration from a text, then reading and changing it: titles, fees, forks,
 * values by height, keyed values, sub-tables and callbacks. An init step files a contract named
 * "exchange", whose fork and callbacks then take part in the constructions here. Many tests start
 * from cfgstring, some with its title replaced by WithTitle, because the title decides which fork
 * heights apply. StopMessage turns a program stop into text that can be compared. The list of
 * allowed executors is shared by the whole process, so tests whose texts extend it use a fixture
 * that puts it back.
 */
#include "types/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/init.h"
#include "types/chaincfg/chaincfg.h"
#include "types/config/cfgstring.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

using ::testing::HasSubstr;
using testutil::LogCapture;
using testutil::StopMessage;

// A stand-in contract filed the way the exchange files itself at start:
// its name joins the allowed executor names, its fork-init callback
// registers "Enable" at 0 and its executor-init callback counts its runs.
std::atomic<int> forkInitRuns{0};
// Compared with 1 outright, since these callbacks run once per process. forkInitRuns grows with
// every construction and is therefore compared as a difference.
std::atomic<int> execInitRuns{0};

void RegisterTestContract() {
  AppendAllowUserExec("exchange");
  RegFork("exchange", [](const QuarnelConfigPtr& cfg) {
    ++forkInitRuns;
    cfg->RegisterDappFork("exchange", "Enable", 0);
  });
  RegExec("exchange", [](const QuarnelConfigPtr&) { ++execInitRuns; });
}
// Filing happens as an init step, so the contract is in place when the first test asks for the
// allowed names.
QUARNEL_INIT_STEP(kInitRankExchange, RegisterTestContract);

// Swaps the title and leaves the rest of the built-in text alone. The text must contain
// Title="local" in exactly this spelling: otherwise find gives npos and replace throws
// std::out_of_range.
std::string WithTitle(std::string_view title) {
  std::string text(cfgstring);
  const std::string from = "Title=\"local\"";
  text.replace(text.find(from), from.size(),
               fmt::format("Title=\"{}\"", title));
  return text;
}

// A missing or non-integer value becomes -12345, so it cannot pass for a real 0 in a comparison.
int64_t IntOf(const Result<ConfigValue>& r) {
  return r.value.AsInt() ? *r.value.AsInt() : -12345;
}

TEST(AllowUserExecAtStart, NoneAndTheContract) {
  EXPECT_EQ(AllowUserExec(), (std::vector<std::string>{"none", "exchange"}));
}

TEST(BuiltIn, LocalTitle) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  EXPECT_EQ(cfg->GetTitle(), "local");
  EXPECT_TRUE(cfg->IsLocal());
  EXPECT_FALSE(cfg->IsPara());
  EXPECT_EQ(IntOf(cfg->G("MinFee")), 100000);
  EXPECT_EQ(IntOf(cfg->G("MaxFee")), 1000000000);
  EXPECT_EQ(IntOf(cfg->G("MinBalanceTransfer")), 1000000);
  EXPECT_TRUE(cfg->IsEnable("TestNet"));
  EXPECT_TRUE(cfg->IsTestNet());
  EXPECT_TRUE(cfg->IsEnable("TxHeight"));
  EXPECT_TRUE(cfg->IsEnable("Debug"));
  EXPECT_EQ(cfg->G("FixTime").value, ConfigValue(false));
  EXPECT_EQ(cfg->GetCoinSymbol(), "zebo");
  EXPECT_EQ(cfg->GetMinerExecs(),
            (std::vector<std::string>{"ticket", "autonomy"}));
  EXPECT_EQ(cfg->G("cfg.quarnel").value, ConfigValue(""));
  EXPECT_EQ(cfg->G("cfg.local").value, ConfigValue(""));

  auto [forks, err] = cfg->GetForks();
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(forks.size(), 24u);
  // Under the title "local" the forks start at 0, except two that start at 1.
  for (const auto& [name, h] : forks) {
    bool one = name == "ForkBlockHash" || name == "ForkRootHash";
    EXPECT_EQ(h, one ? 1 : 0) << name;
  }
  EXPECT_EQ(cfg->GetFork("exchange.Enable"), 0);
  // The dotted name and the pair of executor and fork name reach the same entry.
  EXPECT_EQ(cfg->GetDappFork("exchange", "Enable"), 0);
  EXPECT_TRUE(cfg->IsDappFork(0, "exchange", "Enable"));
  // A fork counts as active from its own height on: not at 0, but at 1.
  EXPECT_FALSE(cfg->IsFork(0, "ForkBlockHash"));
  EXPECT_TRUE(cfg->IsFork(1, "ForkBlockHash"));
  // The last argument must be true as well. With false the answer is no even at height 100, long
  // after the fork.
  EXPECT_TRUE(cfg->IsEnableFork(0, "ForkTxGroup", true));
  EXPECT_FALSE(cfg->IsEnableFork(100, "ForkTxGroup", false));

  // Every forked value holds from height 0.
  ChainParam p = cfg->GetP(0);
  EXPECT_EQ(p.MaxTxNumber, 10000);
  // 523239423 is 0x1f2fffff, the value the text gives for ForkChainParamV2, read as a number.
  EXPECT_EQ(p.PowLimitBits, 523239423u);
  EXPECT_EQ(cfg->GetFundAddr(), "1NBFhNvsknUfsRLBtkUyVz4LS97pfn1V5z");
  EXPECT_EQ(cfg->MGInt("mver.consensus.ticket.targetTimespan", 0), 288);

  EXPECT_EQ(cfg->GInt("config.mempool.minTxFee"), 100000);
  EXPECT_EQ(cfg->GStr("config.p2p.grpcLogFile"), "grpcquarnel.log");
  const Config& m = cfg->GetModuleConfig();
  // The sections are tested before they are dereferenced below; a missing one ends the test here
  // instead of crashing it.
  ASSERT_TRUE(m.Mempool && m.Exec && m.Wallet && m.Consensus && m.RPC);
  EXPECT_EQ(m.Mempool->MinTxFee, 100000);
  EXPECT_EQ(m.Mempool->MaxTxFee, 0);
  EXPECT_EQ(m.Consensus->Genesis, "1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS");
  EXPECT_EQ(m.RPC->Whitelist, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(m.Exec->Alias.size(), 3u);
  EXPECT_FALSE(m.Fork);
  EXPECT_FALSE(m.Pprof);
}

TEST(BuiltIn, TitleChangedToQuarnelChangesNothingElse) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  // Changes the title after construction. Fork heights and fees were settled while building, so
  // ForkRootHash stays at 1, whereas a text that itself says "quarnel" gives 4500000.
  cfg->SetTitleOnlyForTest("quarnel");
  EXPECT_EQ(cfg->GetTitle(), "quarnel");
  EXPECT_FALSE(cfg->IsLocal());
  EXPECT_FALSE(cfg->IsPara());
  EXPECT_EQ(cfg->GetParaName(), "");
  EXPECT_TRUE(cfg->IsTestNet());
  EXPECT_TRUE(cfg->IsEnable("TxHeight"));
  EXPECT_TRUE(cfg->IsEnable("Debug"));
  EXPECT_EQ(cfg->GetCoinSymbol(), "zebo");
  EXPECT_EQ(IntOf(cfg->G("MinFee")), 100000);
  EXPECT_EQ(IntOf(cfg->G("MaxFee")), 1000000000);
  EXPECT_EQ(cfg->GetFork("ForkBlockHash"), 1);
  EXPECT_EQ(cfg->GetFork("ForkRootHash"), 1);
  EXPECT_EQ(cfg->GetFork("ForkTxGroup"), 0);
  EXPECT_EQ(cfg->GetFork("exchange.Enable"), 0);
  // The title now rules the read-only flat keys.
  EXPECT_EQ(StopMessage([&] { cfg->S("config.mempool.minTxFee", 1); }),
            "prefix config. is readonly");
}

TEST(BuiltIn, QuarnelTitleInTextKeepsTestNetHeights) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(WithTitle("quarnel"));
  // The title is read from the text this time, so the construction picks the other set of heights,
  // while switches written in the text, such as TestNet, still hold.
  EXPECT_EQ(cfg->GetFork("ForkRootHash"), 4500000);
  EXPECT_EQ(cfg->GetFork("ForkBlockHash"), 209186);
  EXPECT_EQ(cfg->GetFork("exchange.Enable"), 0);
  EXPECT_TRUE(cfg->IsTestNet());  // the text says TestNet
  EXPECT_FALSE(cfg->IsEnable("TxHeight"));
  LogCapture logs;
  EXPECT_EQ(cfg->G("Debug").err, ErrNotFound);
  EXPECT_TRUE(logs.Has(log::LvlError, "chain config Debug not found"));
  // With these heights the fork value of powLimitBits starts at 1692674 instead of 0, so height 0
  // still shows the earlier limit.
  EXPECT_EQ(cfg->GetP(0).PowLimitBits, 0x1f00ffffu);
  EXPECT_EQ(cfg->GetP(1692674).PowLimitBits, 0x1f2fffffu);
  EXPECT_EQ(cfg->GetFundAddr(), "1DSU9EYnvVpeWqgYHfxzacrFLHnaWFTxBy");
}

TEST(BuiltIn, SubTablesAsJson) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  const ConfigSubModule& s = cfg->GetSubConfig();
  // Collects the names in the map's own order, so the lists below also check that order.
  auto names = [](const auto& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(s.Consensus), (V{"para", "solo", "ticket"}));
  EXPECT_EQ(names(s.Store), (V{"mavl"}));
  EXPECT_EQ(names(s.Wallet), (V{"ticket"}));
  EXPECT_EQ(names(s.Exec), (V{"autonomy", "cert", "manage", "relay", "token"}));
  EXPECT_TRUE(s.Mempool.empty());
  // Object keys come in byte order: "enableMVCC" stands before "enableMavlPrefix" because 'V'
  // sorts before 'a'.
  EXPECT_EQ(s.Store.at("mavl"),
            R"({"enableMVCC":false,"enableMavlPrefix":false})");
  EXPECT_EQ(s.Consensus.at("solo"),
            R"({"genesis":"1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS",)"
            R"("genesisBlockTime":1514533394,"waitTxMs":10})");
  EXPECT_EQ(s.Wallet.at("ticket"),
            R"({"minerdisable":false,"minerwhitelist":["*"]})");
  EXPECT_EQ(
      s.Exec.at("autonomy"),
      R"({"total":"1Gf9S1zUf5MPrbDuoLtSyLfmV1zgmHyyyN","useBalance":false})");
  // A list of tables becomes a JSON array in the text's order, while the keys inside each object
  // are sorted.
  EXPECT_EQ(
      s.Consensus.at("ticket"),
      R"({"genesis":[)"
      R"({"count":10000,"minerAddr":"17ftMCYkWRWr2afLeb4nqXQnT6D6zqPBs9",)"
      R"("returnAddr":"1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS"},)"
      R"({"count":1000,"minerAddr":"1A7gquJX2XJEEURUarHwhpvCMWBJqMqtYm",)"
      R"("returnAddr":"15NzDFHQiau5cBFioihts14StXYfC9vefm"},)"
      R"({"count":1000,"minerAddr":"15UcmcL5JbHpCH1uUfW9VJxGZdmBR2Rq4G",)"
      R"("returnAddr":"1EAetjf7qRFD5K7o7AC3q7dGAXeDnF59zS"}],)"
      R"("genesisBlockTime":1514533394})");
}

TEST(KeyedValues, FlatKeysKeepTheirCase) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  LogCapture logs;
  EXPECT_EQ(cfg->GStr("config.Title"), "local");
  // Lookups distinguish case: "config.title" is another key than "config.Title", gives an empty
  // string and leaves an error record.
  EXPECT_EQ(cfg->GStr("config.title"), "");
  EXPECT_TRUE(logs.Has(log::LvlError, "chain config config.title not found"));
  // The mver tables are reachable as flat keys too, without a height.
  EXPECT_EQ(cfg->GInt("config.mver.consensus.maxTxNumber"), 10000);
  const ConfigValue genesis =
      cfg->G("config.consensus.sub.ticket.genesis").value;
  // A list of tables is kept as one value under its own key; it is not broken up into further
  // keys.
  ASSERT_NE(genesis.AsList(), nullptr);
  EXPECT_EQ(genesis.AsList()->size(), 3u);
  // Only leaves are keys, so the name of a table in the middle of a path is not found although
  // keys below it exist.
  EXPECT_FALSE(cfg->HasConf("config.consensus.sub"));
  EXPECT_TRUE(cfg->HasConf("config.mempool.minTxFee"));
}

TEST(KeyedValues, GettersAndIntegerRule) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  cfg->S("bits", "0x1f00ffff");
  cfg->S("dec", "100");
  cfg->S("flag", true);
  cfg->S("list", ConfigList{"a", int64_t{1}, "b"});
  LogCapture logs;
  // A string beginning with 0x is read as a hexadecimal integer: "0x1f00ffff" gives 520159231. The
  // decimal string "100" is not converted and gives 0.
  EXPECT_EQ(cfg->GInt("bits"), 520159231);
  EXPECT_EQ(cfg->GInt("dec"), 0);
  // A missing key also gives 0, so the error record is what tells it from a stored 0.
  EXPECT_EQ(cfg->GInt("missing"), 0);
  EXPECT_TRUE(logs.Has(log::LvlError, "chain config missing not found"));
  EXPECT_EQ(cfg->GStr("bits"), "0x1f00ffff");
  EXPECT_EQ(cfg->GStr("flag"), "");
  EXPECT_TRUE(cfg->IsEnable("flag"));
  EXPECT_FALSE(cfg->IsEnable("bits"));
  // HasConf asks without leaving an error record, as the check below shows.
  EXPECT_FALSE(cfg->HasConf("missing2"));
  EXPECT_FALSE(logs.Has(log::LvlError, "chain config missing2 not found"));

  // The query puts its prefix before each name, so "tokenApprs" is looked up as
  // config.exec.sub.token.tokenApprs.
  ConfQuery q = Conf(cfg.get(), "config.exec.sub.token");
  EXPECT_EQ(q.GStrList("tokenApprs").size(), 6u);
  EXPECT_TRUE(q.IsEnable("saveTokenTxList"));
  EXPECT_EQ(Conf(cfg.get(), "config.p2p").GInt("innerBounds"), 300);
  EXPECT_EQ(Conf(cfg.get(), "config.p2p").GStr("driver"), "leveldb");
  // A value that is not a list gives an empty list, just as a missing key does.
  EXPECT_TRUE(Conf(cfg.get(), "config.p2p").GStrList("driver").empty());
  EXPECT_TRUE(Conf(cfg.get(), "config.p2p").GStrList("nothing").empty());
  // Items of other kinds are skipped.
  EXPECT_EQ(ConfQuery(cfg.get(), "").GStrList("list"),
            (std::vector<std::string>{"a", "b"}));
  ConfQuery mq = Conf(cfg.get(), "mver.consensus");
  EXPECT_EQ(mq.MGInt("maxTxNumber", 0), 10000);
  // The local title puts the fork at 0, so the fork's value already holds at height 0.
  EXPECT_EQ(mq.MGStr("powLimitBits", 0), "0x1f2fffff");
  EXPECT_EQ(IntOf(mq.MG("ticket.coinReward", 5)), 18);
  // A value of the wrong kind gives false or an empty list instead of stopping.
  EXPECT_FALSE(mq.MIsEnable("maxTxNumber", 0));
  EXPECT_TRUE(mq.MGStrList("maxTxNumber", 0).empty());
  // The prefix is checked when the query is made, so a bad or empty one stops before any key is
  // asked for.
  EXPECT_EQ(StopMessage([&] { Conf(cfg.get(), "exec.sub"); }),
            "ConfQuery must init buy prefix config. or mver.");
  EXPECT_EQ(StopMessage([&] { Conf(cfg.get(), ""); }),
            "ConfQuery must init buy prefix config. or mver.");
}

TEST(KeyedValues, ReadOnlyFlatKeys) {
  struct Case {
    std::string title;
    std::string extra;
    bool allowed;
  };
  // Two of the titles are parallel chains and differ only in "test" within the name: the one with
  // it may write and the other may not, so being a parallel chain is not enough.
  const std::vector<Case> cases = {
      {"local", "", true},
      {"user.p.alphatest.", "CoinSymbol=\"bty\"\n", true},
      {"quarnel", "", false},
      {"user.p.alpha.", "CoinSymbol=\"bty\"\n", false},
  };
  for (const Case& c : cases) {
    // The extra line goes in front because in TOML a key after a table header belongs to that
    // table; CoinSymbol has to come before the first section.
    QuarnelConfigPtr cfg = NewQuarnelConfig(c.extra + WithTitle(c.title));
    LogCapture logs;
    std::string stop =
        StopMessage([&] { cfg->S("config.mempool.minTxFee", 7); });
    if (c.allowed) {
      EXPECT_EQ(stop, "<no stop>") << c.title;
      EXPECT_EQ(cfg->GInt("config.mempool.minTxFee"), 7) << c.title;
      // A permitted write still leaves an error record.
      EXPECT_TRUE(logs.Has(log::LvlError,
                           "modify config.mempool.minTxFee is only for test"));
    } else {
      EXPECT_EQ(stop, "prefix config. is readonly") << c.title;
      // The stop comes before the value is stored, so the old fee is still there.
      EXPECT_EQ(cfg->GInt("config.mempool.minTxFee"), 100000) << c.title;
    }
    cfg->S("plain.key", 3);  // never checked
    EXPECT_EQ(cfg->GInt("plain.key"), 3);
  }
}

TEST(Fees, SettingsAndOrder) {
  auto text = [](std::string_view sections) {
    return fmt::format("Title=\"quarnel\"\n{}", sections);
  };
  {
    // minFee 300000 >= minTxFee 200000 >= minExecFee 200000 meets the order rule. A maxExecFee of
    // 0 counts as not set, so MaxFee is 10000 times 200000, and MinBalanceTransfer is 10 times it.
    QuarnelConfigPtr cfg = NewQuarnelConfig(
        text("[wallet]\nminFee=300000\n[mempool]\nminTxFee=200000\n"
             "[exec]\nminExecFee=200000\nmaxExecFee=0\n"));
    EXPECT_EQ(cfg->GInt("MinFee"), 200000);
    EXPECT_EQ(cfg->GInt("MaxFee"), 2000000000);
    EXPECT_EQ(cfg->GInt("MinBalanceTransfer"), 2000000);
  }
  // A stop inside the previous block would have ended it; a positive
  // maximum replaces 10000 times the minimum.
  EXPECT_EQ(StopMessage([&] {
              QuarnelConfigPtr cfg = NewQuarnelConfig(
                  text("[wallet]\nminFee=1\n[mempool]\nminTxFee=1\n"
                       "maxTxFee=10\n[exec]\nminExecFee=1\nmaxExecFee=50\n"));
              EXPECT_EQ(cfg->GInt("MaxFee"), 50);
              EXPECT_EQ(cfg->GInt("MinFee"), 1);
            }),
            "<no stop>");
  // Without an [exec] section the defaults stay.
  QuarnelConfigPtr bare = NewQuarnelConfig(text(""));
  EXPECT_EQ(bare->GInt("MinFee"), 100000);
  EXPECT_EQ(bare->GInt("MaxFee"), 1000000000);
  EXPECT_EQ(bare->GetMinerExecs(), (std::vector<std::string>{"ticket"}));
  EXPECT_FALSE(bare->IsTestNet());
  EXPECT_EQ(bare->G("FixTime").value, ConfigValue(false));
  EXPECT_EQ(bare->GetCoinSymbol(), "zebo");

  // The other two values are derived again from the new fee: 10000 times 7 and 10 times 7.
  bare->SetMinFee(7);
  EXPECT_EQ(bare->GInt("MinFee"), 7);
  EXPECT_EQ(bare->GInt("MaxFee"), 70000);
  EXPECT_EQ(bare->GInt("MinBalanceTransfer"), 70);
  // The greatest fee accepted: 10000 times it is 9223372036854770000, which still fits in int64,
  // while one more would give 9223372036854780000, which does not.
  bare->SetMinFee(922337203685477);
  EXPECT_EQ(bare->GInt("MaxFee"), 9223372036854770000);
}

TEST(Stops, ConstructionMessages) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string first =
      "config must meet: wallet.minFee >= mempool.minTxFee >= "
      "exec.minExecFee";
  const std::string second =
      "config must meet: mempool.maxTxFee <= exec.maxExecFee";
  const std::string overflow =
      "config: fee 922337203685478 too big: MaxFee (10000 times the fee) "
      "does not fit in int64";
  // Equal fees satisfy the order rule. The first row fails because 100000 is below 200000, the
  // second because 1 is below 2. The third has equal fees and gets past that rule, then stops
  // because mempool.maxTxFee is 5 and the text sets no exec.maxExecFee.
  const std::vector<Case> cases = {
      {"[wallet]\nminFee=200000\n[mempool]\nminTxFee=100000\n[exec]\n"
       "minExecFee=200000\n",
       first},
      {"[wallet]\nminFee=1\n[mempool]\nminTxFee=2\n", first},
      {"[wallet]\nminFee=100000\n[mempool]\nminTxFee=100000\nmaxTxFee=5\n"
       "[exec]\nminExecFee=100000\n",
       second},
      {"[exec]\nminExecFee=-1\n", "fee less than zero"},
      {"[wallet]\nminFee=922337203685478\n[mempool]\n"
       "minTxFee=922337203685478\n[exec]\nminExecFee=922337203685478\n",
       overflow},
      {"CoinSymbol=\"zebo-x\"\n", "config CoinSymbol must without '-'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        StopMessage([&] { NewQuarnelConfig("Title=\"quarnel\"\n" + c.text); }),
        c.want)
        << c.text;
  }
  // The title alone makes this a parallel chain, which has to name its coin.
  EXPECT_EQ(StopMessage([] { NewQuarnelConfig("Title=\"user.p.alpha.\"\n"); }),
            "must config CoinSymbol in para chain");
  // The unclosed header is on the text's second line; only the beginning of the message is
  // compared.
  EXPECT_EQ(StopMessage([] {
              NewQuarnelConfig("Title=\"x\"\n[mempool\n");
            }).rfind("toml: line 2", 0),
            0u);

  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  EXPECT_EQ(StopMessage([&] { cfg->SetMinFee(-1); }), "fee less than zero");
  // One above the greatest fee that fits, refused here as it is during construction.
  EXPECT_EQ(StopMessage([&] { cfg->SetMinFee(922337203685478); }), overflow);
  EXPECT_EQ(StopMessage([&] { cfg->SetMinFee(INT64_MAX); }),
            "config: fee 9223372036854775807 too big: MaxFee (10000 times the "
            "fee) does not fit in int64");
  // A refused fee leaves the earlier values.
  EXPECT_EQ(cfg->GInt("MaxFee"), 1000000000);
  // The init step has already filed "exchange" in both registries, so a second filing stops, even
  // with a null callback. Each registry has its own message.
  EXPECT_EQ(StopMessage([] { RegFork("exchange", nullptr); }),
            "config: Register Init called twice for driver exchange");
  EXPECT_EQ(StopMessage([] { RegExec("exchange", nullptr); }),
            "config: Register Exec called twice for driver exchange");
}

TEST(Titles, ParallelChains) {
  QuarnelConfigPtr cfg =
      NewQuarnelConfig("Title=\"user.p.alpha.\"\nCoinSymbol=\"bty\"\n");
  EXPECT_TRUE(cfg->IsPara());
  EXPECT_FALSE(cfg->IsLocal());
  EXPECT_EQ(cfg->GetParaName(), "user.p.alpha.");
  EXPECT_EQ(cfg->GetCoinSymbol(), "bty");
  EXPECT_FALSE(cfg->IsTestNet());
  EXPECT_FALSE(cfg->IsEnable("TxHeight"));
  // Zero tables: no [fork] system table and no EnableParaFork.
  EXPECT_EQ(cfg->GetFork("ForkBlockHash"), 1);
  EXPECT_EQ(cfg->GetFork("ForkRootHash"), 1);
  EXPECT_EQ(cfg->GetFork("ForkCacheDriver"), 0);
  EXPECT_EQ(cfg->GetFork("exchange.Enable"), 0);
  // Matches executors under this chain's own title. The same executor under another parallel
  // title, or without one, does not belong to it.
  EXPECT_TRUE(cfg->IsMyParaExecName("user.p.alpha.coins"));
  EXPECT_FALSE(cfg->IsMyParaExecName("user.p.beta.coins"));
  EXPECT_FALSE(cfg->IsMyParaExecName("coins"));

  QuarnelConfigPtr forked = NewQuarnelConfig(
      "Title=\"user.p.alpha.\"\nCoinSymbol=\"bty\"\nEnableParaFork=true\n");
  // With EnableParaFork set, the parallel chain gets the same ForkRootHash height as the title
  // "quarnel".
  EXPECT_EQ(forked->GetFork("ForkRootHash"), 4500000);

  // None of these is a parallel title: the final dot is missing, there is one part too many, or
  // the start is wrong. The texts name no coin, so a title taken for a parallel one would stop the
  // construction.
  for (const char* title : {"user.p.alpha", "user.p.a.b.", "x.p.alpha."}) {
    QuarnelConfigPtr c = NewQuarnelConfig(fmt::format("Title=\"{}\"", title));
    EXPECT_FALSE(c->IsPara()) << title;
    EXPECT_EQ(c->GetParaName(), "") << title;
  }
}

TEST(Titles, ParaExecTitleName) {
  using P = std::pair<std::string, bool>;
  // The title runs up to and including the third dot, and nothing has to follow it. Without that
  // dot the result is an empty string and false.
  EXPECT_EQ(GetParaExecTitleName("user.p.alpha.coins"),
            (P{"user.p.alpha.", true}));
  EXPECT_EQ(GetParaExecTitleName("user.p.alpha."), (P{"user.p.alpha.", true}));
  EXPECT_EQ(GetParaExecTitleName("user.p.alpha"), (P{"", false}));
  EXPECT_EQ(GetParaExecTitleName("coins"), (P{"", false}));
  EXPECT_EQ(GetParaExecTitleName("user.p."), (P{"", false}));
}

TEST(DappForks, RegisteredAfterConstruction) {
  QuarnelConfigPtr local = NewQuarnelConfig(cfgstring);
  // Under the local title the height given is set aside: 500 becomes 0, or 1 for a fork named
  // ForkBlockHash.
  local->RegisterDappFork("token", "ForkBlockHash", 500);
  local->SetDappFork("token", "Other", 500);
  EXPECT_EQ(local->GetFork("token.ForkBlockHash"), 1);
  EXPECT_EQ(local->GetFork("token.Other"), 0);
  // The test looks at the current title.
  local->SetTitleOnlyForTest("quarnel");
  local->RegisterDappFork("token", "Later", 500);
  EXPECT_EQ(local->GetFork("token.Later"), 500);

  // With "quarnel" in the text the registered height is kept as given.
  QuarnelConfigPtr main = NewQuarnelConfig(WithTitle("quarnel"));
  main->RegisterDappFork("token", "Other", 500);
  EXPECT_EQ(main->GetFork("token.Other"), 500);
  EXPECT_TRUE(main->HasFork("token.Other"));
  EXPECT_FALSE(main->HasFork("token.None"));
}

// A [fork] section listing every system fork at 10, and under Sub the
// executors given.
std::string ForkText(bool withRootHash, std::string_view sub) {
  std::string text = "Title=\"quarnel\"\n[fork.System]\n";
  // The names come from the built-in fork table and their heights are ignored, so the section
  // stays complete when a fork is added there.
  for (const auto& [name, h] : TestNetForks()) {
    if (!withRootHash && name == "ForkRootHash") continue;
    text += fmt::format("{} = 10\n", name);
  }
  return text + std::string(sub);
}

// Building from a text with [fork.Sub.<name>] tables adds those names to the process-wide list of
// allowed executors. The fixture saves the list before each test and puts it back afterwards, so
// other tests see the list they expect.
class ForkSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = AllowUserExec(); }
  void TearDown() override { ReplaceAllowUserExec(saved_); }
  std::vector<std::string> saved_;
};

TEST_F(ForkSectionTest, CompleteSection) {
  // A height of -1 is stored as MaxHeight. The token table is empty and still adds its name to the
  // allowed executors.
  QuarnelConfigPtr cfg = NewQuarnelConfig(
      ForkText(true, "[fork.Sub.exchange]\nEnable = -1\n[fork.Sub.token]\n"));
  EXPECT_EQ(cfg->GetFork("ForkRootHash"), 10);
  EXPECT_EQ(cfg->GetFork("exchange.Enable"), MaxHeight);
  EXPECT_EQ(AllowUserExec(),
            (std::vector<std::string>{"none", "exchange", "token"}));
}

TEST_F(ForkSectionTest, IncompleteSectionStops) {
  // One system fork is left out and the exchange's own fork is given, so the stop is due to the
  // system part alone.
  EXPECT_THAT(
      StopMessage([] {
        NewQuarnelConfig(ForkText(false, "[fork.Sub.exchange]\nEnable = 0\n"));
      }),
      HasSubstr("system fork ForkRootHash not config\n"));
  // Now the system part is complete, but the fork that the exchange's fork-init callback registers
  // has no height in the section.
  EXPECT_EQ(StopMessage([] { NewQuarnelConfig(ForkText(true, "")); }),
            "exec exchange name Enable not config\n");
  // Under the title "local" the section is not consulted.
  std::string local = ForkText(false, "");
  // Relies on ForkText beginning with exactly this title line, since that many characters are
  // replaced from the start.
  local.replace(0, std::string("Title=\"quarnel\"").size(), "Title=\"local\"");
  EXPECT_EQ(NewQuarnelConfig(local)->GetFork("ForkRootHash"), 1);
}

TEST(Callbacks, ForkInitEveryTimeExecInitOnce) {
  // Earlier tests in the same process have built configurations too, so only the growth from here
  // on is meaningful.
  int before = forkInitRuns;
  NewQuarnelConfig(cfgstring);
  NewQuarnelConfig(WithTitle("quarnel"));
  EXPECT_EQ(forkInitRuns - before, 2);
  EXPECT_EQ(execInitRuns, 1);
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  // Asking for the executor-init callbacks directly does not run them a second time either.
  RegExecInit(cfg);
  EXPECT_EQ(execInitRuns, 1);
}

TEST(NamedConfigs, CopiedToKeyedValues) {
  // Registered before the construction, which is what copies the named texts into the keyed values
  // under "cfg.".
  chaincfg::Register("unitcfg", "Title=\"unitcfg\"");
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  EXPECT_EQ(cfg->GStr("cfg.unitcfg"), "Title=\"unitcfg\"");
  EXPECT_EQ(cfg->GStr("cfg.local"), "");
}

// Eight threads build from three kinds of text while two others keep reading the allowed
// executors. Failures are counted in an atomic and checked once at the end, after all threads have
// been joined.
TEST_F(ForkSectionTest, ConcurrentConstructions) {
  const std::string quarnel = WithTitle("quarnel");
  const std::string forked =
      ForkText(true, "[fork.Sub.exchange]\nEnable = 0\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::vector<std::string> list = AllowUserExec();
        // The list may grow or be left alone while it is read, but a reader must not see it empty,
        // without "none" in front or without the exchange.
        if (list.empty() || list.front() != "none" ||
            !IsAllowUserExec("exchange")) {
          ++bad;
        }
      }
    });
  }
  std::vector<std::thread> builders;
  for (int t = 0; t < 8; ++t) {
    builders.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Threads start at different kinds and move on with each round, so different texts are
        // being built at the same time.
        int kind = (t + i) % 3;
        QuarnelConfigPtr cfg =
            NewQuarnelConfig(kind == 0   ? std::string(cfgstring)
                             : kind == 1 ? quarnel
                                         : forked);
        int64_t want = kind == 0 ? 1 : kind == 1 ? 4500000 : 10;
        // The third text has no mver tables, so its MaxTxNumber is 0. It has no [exec] section
        // either, which leaves MinFee at the default 100000.
        if (cfg->GetFork("ForkRootHash") != want ||
            cfg->GetFork("exchange.Enable") != 0 ||
            cfg->GInt("MinFee") != 100000 ||
            cfg->GetP(0).MaxTxNumber != (kind == 2 ? 0 : 10000)) {
          ++bad;
        }
        // Each thread stores its own number and changes the title of its own configuration; state
        // shared between configurations would show up as another thread's number.
        cfg->S("own", t);
        cfg->SetTitleOnlyForTest("quarnel");
        if (cfg->GInt("own") != t || cfg->IsLocal()) ++bad;
      }
    });
  }
  for (auto& b : builders) b.join();
  // Set after the builders are done, so the readers run alongside all the constructions.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad, 0);
  // Every third construction names the exchange in its fork section, yet the name is in the list
  // once.
  EXPECT_EQ(AllowUserExec(), (std::vector<std::string>{"none", "exchange"}));
}

}  // namespace
}  // namespace quarnel::config
