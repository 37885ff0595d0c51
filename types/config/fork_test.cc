/*
 * Exercises the fork table, which maps a fork name to the height where it starts, from single
 * lookups up to applying a whole [fork] config section. Fatal errors are checked through
 * StopMessage, which gives the stop's text, or "<no stop>" when the function returns normally. The
 * later tests start from a table filled with the 23 test-net forks, then run initForkConfig on it
 * and compare heights or the gathered problem text. That call also rewrites the process-wide list
 * of allowed executor names, so those tests share a fixture that puts the list back.
 */
#include "types/config/fork.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/config/config_test_util.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

using testutil::LogCapture;
using testutil::StopMessage;

TEST(Forks, IsForkRuleAndUnknownFork) {
  Forks f;
  f.SetFork("ForkA", 100);
  LogCapture logs;
  // The start height itself counts as active: 99 is before the fork, 100 is in it. Height -1 is
  // active whatever the start height.
  EXPECT_FALSE(f.IsFork(99, "ForkA"));
  EXPECT_TRUE(f.IsFork(100, "ForkA"));
  EXPECT_TRUE(f.IsFork(-1, "ForkA"));
  EXPECT_EQ(logs.Size(), 0u);

  // An unknown fork is active at -1 only, and each ask is logged.
  EXPECT_TRUE(f.IsFork(-1, "unknown"));
  for (int64_t h : {int64_t{0}, int64_t{1}, MaxHeight - 1}) {
    EXPECT_FALSE(f.IsFork(h, "unknown")) << h;
  }
  // One record from the ask at -1 plus three from the loop make 4.
  EXPECT_EQ(logs.Count(log::LvlError, "get fork key not exisit -> unknown"), 4);
  EXPECT_EQ(f.GetFork("unknown"), 10000000000000000);
  EXPECT_FALSE(f.HasFork("unknown"));
  // GetFork and HasFork add a single record between them, so 4 becomes 5.
  EXPECT_EQ(logs.Count(log::LvlError, "get fork key not exisit -> unknown"), 5);
}

TEST(Forks, DappForks) {
  Forks f;
  f.SetDappFork("exchange", "Enable", 7);
  // A dapp fork shares the table with system forks, under the executor name and the key joined by
  // a dot.
  EXPECT_TRUE(f.HasFork("exchange.Enable"));
  EXPECT_EQ(f.GetDappFork("exchange", "Enable"), 7);
  EXPECT_FALSE(f.IsDappFork(6, "exchange", "Enable"));
  EXPECT_TRUE(f.IsDappFork(7, "exchange", "Enable"));
  f.ReplaceDappFork("exchange", "Enable", 9);
  EXPECT_EQ(f.GetDappFork("exchange", "Enable"), 9);
  // The executor name is not checked for dots.
  f.SetDappFork("x.y", "z", 1);
  EXPECT_TRUE(f.HasFork("x.y.z"));
}

TEST(Forks, Stops) {
  Forks f;
  f.SetFork("ForkA", 1);
  // Gives the last two cases a dotted name that is present, so they pass the presence check and
  // reach the dot rule.
  f.SetDappFork("y.a", "b", 1);  // stored as "y.a.b"
  struct Case {
    const char* name;
    std::function<void()> fn;
    const char* want;
  };
  // The lambdas hold f by reference and run in order on the same table, so a case that changed it
  // would affect those after it.
  const std::vector<Case> cases = {
      {"set with dot", [&] { f.SetFork("a.b", 1); }, "name must not have dot"},
      {"dapp key with dot", [&] { f.SetDappFork("x", "a.b", 1); },
       "name must not have dot"},
      {"replace missing", [&] { f.ReplaceFork("ForkB", 1); },
       "replace a not exist key  ForkB"},
      {"replace missing dapp", [&] { f.ReplaceDappFork("x", "k", 1); },
       "replace a not exist key  x.k"},
      // Presence is asked before the dot rule, in both replace forms.
      {"replace missing dotted", [&] { f.ReplaceFork("x.k", 1); },
       "replace a not exist key  x.k"},
      {"replace missing dapp dotted key",
       [&] { f.ReplaceDappFork("x", "a.b", 1); },
       "replace a not exist key  x.a.b"},
      {"replace present dapp dotted key",
       [&] { f.ReplaceDappFork("y", "a.b", 1); }, "name must not have dot"},
      {"replace present dotted", [&] { f.ReplaceFork("y.a.b", 1); },
       "name must not have dot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopMessage(c.fn), c.want) << c.name;
  }
  // The eight stops leave ForkA in place, and a present name without a dot is replaced normally.
  f.ReplaceFork("ForkA", 5);
  EXPECT_EQ(f.GetFork("ForkA"), 5);
}

TEST(Forks, TestNetAndZeroTables) {
  ASSERT_EQ(TestNetForks().size(), 23u);
  Forks f;
  f.SetDappFork("exchange", "Enable", 3);
  // Set beforehand to show that loading the test-net table overwrites an existing entry: the
  // height goes from 1 to 4500000, and the size is 23 + 1 = 24, not 25.
  f.SetFork("ForkRootHash", 1);
  f.SetTestNetFork();
  EXPECT_EQ(f.GetAll().size(), 24u);
  const std::vector<std::pair<const char*, int64_t>> want = {
      {"ForkChainParamV1", 110000},
      {"ForkChainParamV2", 1692674},
      {"ForkCheckTxDup", 75260},
      {"ForkBlockHash", 209186},
      {"ForkMinerTime", 350000},
      {"ForkTransferExec", 408400},
      {"ForkExecKey", 408400},
      {"ForkWithdraw", 480000},
      {"ForkTxGroup", 408400},
      {"ForkResetTx0", 453400},
      {"ForkExecRollback", 706531},
      {"ForkTxHeight", 806578},
      {"ForkCheckBlockTime", 1200000},
      {"ForkMultiSignAddress", 1298600},
      {"ForkStateDBSet", 1572391},
      {"ForkBlockCheck", 1560000},
      {"ForkLocalDBAccess", 1572391},
      {"ForkTxGroupPara", 1687250},
      {"ForkBase58AddressCheck", 1800000},
      {"ForkEnableParaRegExec", 0},
      {"ForkCacheDriver", 2580000},
      {"ForkTicketFundAddrV1", 3350000},
      {"ForkRootHash", 4500000},
  };
  for (const auto& [name, h] : want) EXPECT_EQ(f.GetFork(name), h) << name;
  EXPECT_EQ(f.GetFork("exchange.Enable"), 3);

  for (bool local : {true, false}) {
    // A fresh copy per pass, so the second reset starts from the filled table and not from the
    // result of the first.
    Forks z = f;
    if (local) {
      z.setLocalFork();
    } else {
      z.setForkForParaZero();
    }
    for (const auto& [name, h] : z.GetAll()) {
      // The dapp fork exchange.Enable is reset too, from 3 to 0; the two names here are the
      // exceptions that start at 1.
      bool one = name == "ForkBlockHash" || name == "ForkRootHash";
      EXPECT_EQ(h, one ? 1 : 0) << name;
    }
  }
  Forks empty;
  // The reset replaces entries and does not add them, so it needs a table that already holds the
  // system forks.
  EXPECT_EQ(StopMessage([&] { empty.setLocalFork(); }),
            "replace a not exist key  ForkBlockHash");
}

// A [fork] section listing every system fork at height h.
ForkList FullSystem(int64_t h) {
  ForkList l;
  l.System.emplace();
  for (const auto& [name, height] : TestNetForks()) {
    l.System->emplace(std::string(name), h);
  }
  return l;
}

// Restores the allowed executor names after each test, since initForkConfig replaces that
// process-wide list and a leftover would leak into other tests.
class InitForkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = AllowUserExec(); }
  void TearDown() override { ReplaceAllowUserExec(saved_); }

  static Forks Registered() {
    Forks f;
    f.SetDappFork("exchange", "Enable", 0);
    f.SetTestNetFork();
    return f;
  }

  std::vector<std::string> saved_;
};

TEST_F(InitForkConfigTest, CompleteSectionApplied) {
  Forks f = Registered();
  ForkList l = FullSystem(5);
  (*l.System)["ForkRootHash"] = -1;
  l.Sub.emplace();
  (*l.Sub)["exchange"]["Enable"] = 8;
  (*l.Sub)["token"]["Enable"] = -1;
  (*l.Sub)["token"]["ForkX"] = 2;
  // With the last argument false, token.Enable and token.ForkX are accepted although the table has
  // no such entries.
  EXPECT_EQ(StopMessage([&] { initForkConfig(&f, l, false); }), "<no stop>");
  EXPECT_EQ(f.GetFork("ForkTxGroup"), 5);
  // A configured -1 means the fork is put off to MaxHeight; the same holds for token.Enable in
  // Sub.
  EXPECT_EQ(f.GetFork("ForkRootHash"), MaxHeight);
  EXPECT_EQ(f.GetFork("exchange.Enable"), 8);
  EXPECT_EQ(f.GetFork("token.Enable"), MaxHeight);
  EXPECT_EQ(f.GetFork("token.ForkX"), 2);
  // The allowed executor names are now exactly "none" and the Sub list.
  EXPECT_EQ(AllowUserExec(),
            (std::vector<std::string>{"none", "exchange", "token"}));
}

TEST_F(InitForkConfigTest, ProblemsGatheredInStepOrder) {
  Forks f = Registered();
  ForkList l = FullSystem(5);
  l.System->erase("ForkRootHash");
  (*l.System)["ForkNew"] = 3;
  l.Sub.emplace();
  (*l.Sub)["exchange"]["Other"] = 1;
  (*l.Sub)["coins"]["Enable"] = 1;
  // Registered forks that the section lacks come first, then section names the table lacks, system
  // before executor in both halves. Within the last group coins precedes exchange although it was
  // inserted later.
  const std::string want =
      "system fork ForkRootHash not config\n"
      "exec exchange name Enable not config\n"
      "system fork not exist : ForkNew\n"
      "exec fork not exist : exec = coins key = Enable\n"
      "exec fork not exist : exec = exchange key = Other\n";
  // The checked run gets its own copy, so the unchecked run below starts from an untouched table.
  Forks checked = f;
  EXPECT_EQ(StopMessage([&] { initForkConfig(&checked, l, true); }), want);
  // Unchecked, the same section is applied without a stop.
  EXPECT_EQ(StopMessage([&] { initForkConfig(&f, l, false); }), "<no stop>");
  EXPECT_EQ(f.GetFork("ForkNew"), 3);
  EXPECT_EQ(f.GetFork("coins.Enable"), 1);
  // A fork the section leaves out keeps its registered height.
  EXPECT_EQ(f.GetFork("ForkRootHash"), 4500000);
}

// The names a section holds beyond the table are outside input: each is cut
// to 64 bytes, and only the first 16 are listed.
TEST_F(InitForkConfigTest, UnknownNamesAreCut) {
  ForkList many = FullSystem(0);
  many.Sub.emplace();
  (*many.Sub)["exchange"]["Enable"] = 0;
  // Zero padding makes text order match number order, so the 16 names listed are U000000 to
  // U000015.
  for (int i = 0; i < 100000; ++i) {
    (*many.System)[fmt::format("U{:06}", i)] = 1;
  }
  std::string want;
  for (int i = 0; i < 16; ++i) {
    want += fmt::format("system fork not exist : U{:06}\n", i);
  }
  // One bare "..." line stands for the other 99984 names.
  want += "...\n";
  Forks f = Registered();
  EXPECT_EQ(StopMessage([&] { initForkConfig(&f, many, true); }), want);

  ForkList one = FullSystem(0);
  const std::string huge(1 << 20, 'n');
  (*one.System)[huge] = 1;
  one.Sub.emplace();
  (*one.Sub)["exchange"]["Enable"] = 0;
  (*one.Sub)[std::string(1 << 20, 'e')][huge] = 1;
  Forks g = Registered();
  // Executor and key are cut separately, each to 64 bytes plus "...", so 1 MiB names give a short
  // message.
  EXPECT_EQ(StopMessage([&] { initForkConfig(&g, one, true); }),
            "system fork not exist : " + std::string(64, 'n') +
                "...\n"
                "exec fork not exist : exec = " +
                std::string(64, 'e') + "... key = " + std::string(64, 'n') +
                "...\n");
  // The names are applied whole all the same.
  EXPECT_EQ(g.GetFork(huge), 1);
}

TEST_F(InitForkConfigTest, MissingSubTableAndExecutorsNotListed) {
  // Without any Sub table every registered dapp fork is reported; an
  // executor that Sub does not list adds nothing.
  Forks f = Registered();
  ForkList l = FullSystem(0);
  EXPECT_EQ(StopMessage([&] { initForkConfig(&f, l, true); }),
            "exec exchange name Enable not config\n");
  EXPECT_EQ(AllowUserExec(), (std::vector<std::string>{"none"}));
  // Once Sub exists without an exchange entry, the missing exchange.Enable goes unreported and
  // just the unknown token.Enable is left.
  l.Sub.emplace();
  (*l.Sub)["token"]["Enable"] = 1;
  Forks g = Registered();
  EXPECT_EQ(StopMessage([&] { initForkConfig(&g, l, true); }),
            "exec fork not exist : exec = token key = Enable\n");
}

TEST_F(InitForkConfigTest, FatalStops) {
  ForkList l = FullSystem(0);
  EXPECT_EQ(StopMessage([&] { initForkConfig(nullptr, l, true); }),
            "quarnel fork not init");
  Forks f = Registered();
  // SetDappFork accepts this name, but "x.y.z" has two dots and cannot be split into one executor
  // and one key, so the stop comes here, even unchecked.
  f.SetDappFork("x.y", "z", 1);
  EXPECT_EQ(StopMessage([&] { initForkConfig(&f, l, false); }),
            "fork name has too many dot");
  // A new table is needed, because f still holds x.y.z, which has its own stop.
  Forks g = Registered();
  (*l.System)["a.b"] = 1;
  EXPECT_EQ(StopMessage([&] { initForkConfig(&g, l, false); }),
            "name must not have dot");
}

}  // namespace
}  // namespace quarnel::config
