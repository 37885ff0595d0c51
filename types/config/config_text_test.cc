/*
 * Feeds TOML texts to ParseConfigText and checks what one decoding yields: typed sections,
 * per-module JSON, flat keys and the mver leaves. Texts that must fail run inside StopMessage, and
 * the message is compared in full, by its beginning or by a pattern. The depth tests build their
 * texts on both sides of the 1024 limits. Results are kept between calls in one process; only the
 * cache test depends on that, and it clears them itself.
 */
#include "types/config/config_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/config/config_test_util.h"

namespace quarnel::config {
namespace {

using ::testing::StartsWith;
using testutil::StopMessage;

// Case is ignored where a key picks a field, so SUB fills Sub. Keys of a map are data and keep
// their case: exchange, Enable and ForkA are looked up as written.
TEST(ConfigText, KeysMatchFieldsWithoutCase) {
  const char* text = R"(
TITLE = "t1"
version = "v"
testnet = true
[MEMPOOL]
MINTXFEE = 5
maxtxfee = 6
name = "m"
unknownKey = 1
[exec]
minExecFee = 3
Alias = ["a", "b"]
[p2p]
PORT = 13802
[fork.system]
ForkA = 1
[fork.SUB.exchange]
Enable = -1
)";
  auto p = ParseConfigText(text);
  const Config& c = p->cfg;
  EXPECT_EQ(c.Title, "t1");
  EXPECT_EQ(c.Version, "v");
  EXPECT_TRUE(c.TestNet);
  ASSERT_TRUE(c.Mempool);
  EXPECT_EQ(c.Mempool->MinTxFee, 5);
  EXPECT_EQ(c.Mempool->MaxTxFee, 6);
  EXPECT_EQ(c.Mempool->Name, "m");
  ASSERT_TRUE(c.Exec);
  EXPECT_EQ(c.Exec->MinExecFee, 3);
  EXPECT_EQ(c.Exec->Alias, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(c.P2P);
  EXPECT_EQ(c.P2P->Port, 13802);
  // Fork, System and Sub are each optional, so all three are asserted before the map lookups
  // dereference them.
  ASSERT_TRUE(c.Fork && c.Fork->System && c.Fork->Sub);
  EXPECT_EQ(c.Fork->System->at("ForkA"), 1);
  EXPECT_EQ(c.Fork->Sub->at("exchange").at("Enable"), -1);
  // Sections the text lacks stay absent.
  EXPECT_FALSE(c.Log);
  EXPECT_FALSE(c.Wallet);
  EXPECT_FALSE(c.Health);
  EXPECT_FALSE(c.Consensus);
  // Flat keys keep the text's case; unknown keys still reach them.
  const ConfigMap& flat = *p->flat;
  EXPECT_EQ(flat.at("config.TITLE"), ConfigValue("t1"));
  EXPECT_EQ(flat.at("config.MEMPOOL.MINTXFEE"), ConfigValue(5));
  EXPECT_EQ(flat.at("config.MEMPOOL.unknownKey"), ConfigValue(1));
  EXPECT_EQ(flat.at("config.fork.SUB.exchange.Enable"), ConfigValue(-1));
  EXPECT_EQ(flat.count("config.title"), 0u);
  // A table is not a leaf; only the values below it get flat keys.
  EXPECT_EQ(flat.count("config.fork"), 0u);
}

// An empty table differs from a missing one: a bare [fork.system] gives a System with no entries,
// while a fork section without it leaves System unset.
TEST(ConfigText, ForkSectionWithoutSystemTable) {
  auto p = ParseConfigText("[fork]\n[fork.sub.x]\ny = 1\n");
  ASSERT_TRUE(p->cfg.Fork);
  EXPECT_FALSE(p->cfg.Fork->System);
  ASSERT_TRUE(p->cfg.Fork->Sub);
  auto q = ParseConfigText("[fork.system]\n");
  ASSERT_TRUE(q->cfg.Fork && q->cfg.Fork->System);
  EXPECT_TRUE(q->cfg.Fork->System->empty());
  EXPECT_FALSE(q->cfg.Fork->Sub);
}

TEST(ConfigText, ValuesThatDoNotFitStop) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A list element that does not fit is reported under the list's key, without its position. In
  // the range cases, 3000000000 is above the int32 maximum 2147483647 and -1 is below zero, the
  // uint32 minimum.
  const std::vector<Case> cases = {
      {"Title = 5",
       "toml: line 1 (key \"Title\"): incompatible types: TOML value has "
       "type integer; destination has type string"},
      {"[mempool]\nminTxFee = \"abc\"",
       "toml: line 2 (key \"mempool.minTxFee\"): incompatible types: TOML "
       "value has type string; destination has type int64"},
      {"[mempool]\nminTxFee = 1.5",
       "toml: line 2 (key \"mempool.minTxFee\"): incompatible types: TOML "
       "value has type float; destination has type int64"},
      {"TestNet = 1",
       "toml: line 1 (key \"TestNet\"): incompatible types: TOML value has "
       "type integer; destination has type bool"},
      {"[p2p]\nport = 3000000000",
       "toml: line 2 (key \"p2p.port\"): 3000000000 is out of range for "
       "int32"},
      {"[log]\nmaxAge = -1",
       "toml: line 2 (key \"log.maxAge\"): -1 is out of range for uint32"},
      {"[p2p]\nseeds = [\"a\", 1]",
       "toml: line 2 (key \"p2p.seeds\"): incompatible types: TOML value has "
       "type integer; destination has type string"},
      {"mempool = 5",
       "toml: line 1 (key \"mempool\"): incompatible types: TOML value has "
       "type integer; destination has type table"},
      {"[fork.System]\nForkA = \"x\"",
       "toml: line 2 (key \"fork.System.ForkA\"): incompatible types: TOML "
       "value has type string; destination has type int64"},
      {"[store]\nsub = 1",
       "toml: line 2 (key \"store.sub\"): incompatible types: TOML value has "
       "type integer; destination has type table"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopMessage([&] { ParseConfigText(c.text); }), c.want) << c.text;
  }
}

TEST(ConfigText, NotTomlStops) {
  // In order: a missing value, an unclosed header, a key defined twice, an empty key, an unclosed
  // array and a byte that is not UTF-8. The wording after the line number is left open.
  for (const char* text : {"Title = ", "[a\nb=1", "a = 1\na = 2", "= 1",
                           "x = [1, 2", "\xff = 1"}) {
    EXPECT_THAT(StopMessage([&] { ParseConfigText(text); }),
                StartsWith("toml: line "))
        << text;
  }
}

TEST(ConfigText, DeepKeysStopInsteadOfOverflowing) {
  // Gives a key with n dots and so n + 1 parts: parts(2) is a.a.a.
  auto parts = [](int n) {
    std::string k = "a";
    for (int i = 0; i < n; ++i) k += ".a";
    return k;
  };
  // 1024 dots are fine, in a key or a header.
  EXPECT_EQ(ParseConfigText(parts(1024) + " = 1")->flat->size(), 1u);
  // Header and key are counted apart: the full path of x has 1025 dots and still passes.
  EXPECT_EQ(ParseConfigText("[" + parts(1024) + "]\nx = 1")->flat->size(), 1u);
  for (std::string text :
       {parts(1025) + " = 1", "x = 1\n[" + parts(100000) + "]\n",
        "x = {" + parts(5000) + " = 1}"}) {
    EXPECT_THAT(StopMessage([&] { ParseConfigText(text); }),
                ::testing::MatchesRegex(
                    "toml: line [12]: keys nest too deep \\(more than 1024 "
                    "dots\\)"));
  }
  // Dots in strings and comments do not count.
  std::string dots(5000, '.');
  auto p =
      ParseConfigText("s = \"" + dots + "\"\nt = '" + dots + "'\nm = \"\"\"\n" +
                      dots + "\n\"\"\"\n# " + dots + "\n");
  EXPECT_EQ(p->flat->size(), 3u);
  EXPECT_EQ(*p->flat->at("config.s").AsString(), dots);
}

// A multi-line array carries nesting from line to line, so each line stays
// within the dots limit while the tree grows without bound.
std::string NestedAcrossLines(int lines, int dots) {
  // A line opens one table for its brace, one for each dot and a list, so it adds dots + 2 levels.
  // The closing loop must match the opening one for the text to stay valid TOML.
  std::string key = "k";
  for (int i = 0; i < dots; ++i) key += ".k";
  std::string text = "x = [\n";
  for (int i = 0; i < lines; ++i) text += "{ " + key + " = [\n";
  text += "1\n";
  for (int i = 0; i < lines; ++i) text += "]}\n";
  return text + "]\n";
}

TEST(ConfigText, DeepTreeAcrossLinesStops) {
  // At the top level the flat keys meet it, in a sub table also the JSON.
  for (std::string prefix : {"", "[store.sub.m]\n"}) {
    // With 1024 dots a line adds 1026 levels, so three lines and the outer list already make 3079.
    for (int lines : {3, 33, 200}) {
      std::string text = prefix + NestedAcrossLines(lines, 1024);
      EXPECT_THAT(
          StopMessage([&] { ParseConfigText(text); }),
          ::testing::MatchesRegex("toml: line [0-9]+: values nest too deep "
                                  "\\(more than 1024 levels\\)"))
          << prefix << lines;
    }
  }
  // The same shape within the limit decodes, and its one leaf is reachable.
  auto p = ParseConfigText(NestedAcrossLines(1, 1000));
  // One line with 1000 dots carries 1002 levels plus the outer list, 1003 in all. A list is a
  // single leaf, so the whole tree sits under config.x.
  EXPECT_EQ(p->flat->size(), 1u);
  ASSERT_NE(p->flat->at("config.x").AsList(), nullptr);
}

TEST(ConfigText, DeepestTreeWithinTheLimitsDecodes) {
  auto key = [](int dots) {
    std::string k = "k";
    for (int i = 0; i < dots; ++i) k += ".k";
    return k;
  };
  // A header and a key of 1024 dots each, a line that carries 1024 levels
  // into the next, and a last line that adds 1024 more: over 4000 levels,
  // in the flat keys and in a sub table's JSON.
  std::string body = key(1024) + " = [\n{ " + key(1021) + " = [\n{ " +
                     key(1024) + " = 1 }\n]}\n]\n";
  // key(1021) has 1022 parts, so the body's second line opens a table, 1021 inner tables and a
  // list. With the list already open that is exactly 1024 levels carried into the last line.
  auto flat = ParseConfigText("[" + key(1024) + "]\n" + body);
  EXPECT_EQ(flat->flat->size(), 1u);
  // The prefix store.sub. uses two of the header's 1024 dots, which leaves key(1022). Its first k
  // is the module name, so the JSON begins with the second.
  auto sub = ParseConfigText("[store.sub." + key(1022) + "]\n" + body);
  ASSERT_EQ(sub->sub.Store.size(), 1u);
  EXPECT_THAT(sub->sub.Store.begin()->second, StartsWith("{\"k\":{\"k\":"));
}

TEST(ConfigText, SubTablesAsJson) {
  const char* text = R"(
[store.sub.mavl]
zeta = 1
alpha = "x<y>&z"
list = [1, "two", true]
[[consensus.sub.ticket.genesis]]
count = 10
minerAddr = "m"
[[consensus.sub.ticket.genesis]]
count = 20
[consensus.sub.ticket]
genesisBlockTime = 1514533394
[Wallet.sub.w]
f = 0.5
d = 1979-05-27T07:32:00Z
day = 1979-05-27
line = "a\u2028b"
[exec]
minExecFee = 1
[mempool]
name = "no sub"
)";
  auto p = ParseConfigText(text);
  const ConfigSubModule& s = p->sub;
  EXPECT_EQ(s.Store.at("mavl"),
            R"({"alpha":"x\u003cy\u003e\u0026z","list":[1,"two",true],)"
            R"("zeta":1})");
  // The list of tables stands before its parent's own header, which TOML allows; both must end up
  // in one ticket object.
  EXPECT_EQ(s.Consensus.at("ticket"),
            R"({"genesis":[{"count":10,"minerAddr":"m"},{"count":20}],)"
            R"("genesisBlockTime":1514533394})");
  EXPECT_EQ(s.Wallet.at("w"),
            R"({"d":"1979-05-27T07:32:00Z","day":"1979-05-27","f":0.5,)"
            R"("line":"a\u2028b"})");
  // In the flat keys the same date keeps its own kind, and the path keeps the capital W that the
  // section match ignored.
  EXPECT_EQ(p->flat->at("config.Wallet.sub.w.day"),
            ConfigValue(ConfigDateTime{"1979-05-27"}));
  // Both sections are present but have no sub table, which leaves their maps empty and is no
  // error.
  EXPECT_TRUE(s.Exec.empty());
  EXPECT_TRUE(s.Mempool.empty());
  // The flat key of a list of tables is the list itself.
  const ConfigValue& g = p->flat->at("config.consensus.sub.ticket.genesis");
  ASSERT_NE(g.AsList(), nullptr);
  ASSERT_EQ(g.AsList()->size(), 2u);
  EXPECT_EQ((*g.AsList())[1], ConfigValue(ConfigTable{{"count", 20}}));
}

// A key of the text named in a message is cut to its first bytes.
TEST(ConfigText, HugeKeysAreCutInMessages) {
  const std::string key(1 << 20, 'a');
  const std::string kept(52, 'a');  // 64 bytes with the section's path
  for (std::string type : {"string", "float"}) {
    std::string value = type == "string" ? "\"x\"" : "-1.5";
    EXPECT_EQ(StopMessage([&] {
                ParseConfigText("[fork.system]\n\"" + key + "\" = " + value);
              }),
              "toml: line 2 (key \"fork.system." + kept +
                  "...\"): incompatible types: TOML value has type " + type +
                  "; destination has type int64");
  }
  // The path store.sub.mavl. takes 15 bytes, so 49 bytes of the key remain: the same cut at 64 as
  // above.
  EXPECT_EQ(StopMessage([&] {
              ParseConfigText("[store.sub.mavl]\n\"" + key + "\" = nan");
            }),
            "config: sub table value store.sub.mavl." + std::string(49, 'a') +
                "... cannot be encoded as JSON: unsupported value nan");
}

TEST(ConfigText, SubTableThatIsNotJsonStops) {
  // TOML can write these three floats, but JSON has no number for them.
  for (const char* v : {"nan", "inf", "-inf"}) {
    std::string text = std::string("[exec.sub.token]\nrate = ") + v;
    EXPECT_THAT(
        StopMessage([&] { ParseConfigText(text); }),
        StartsWith("config: sub table value exec.sub.token.rate cannot be "
                   "encoded as JSON: unsupported value"))
        << v;
  }
  // Inside a list, the position is named.
  EXPECT_THAT(
      StopMessage([] { ParseConfigText("[consensus.sub.x]\nl = [1.0, nan]"); }),
      StartsWith("config: sub table value consensus.sub.x.l[1] "));
  // Outside the sub tables such a value is fine.
  auto p = ParseConfigText("[other]\nrate = nan");
  EXPECT_NE(p->flat->at("config.other.rate").AsDouble(), nullptr);
}

// Leaves are chosen by their path text, dot included: mverTop and mverx.b do not begin with
// "mver.", while the quoted key does, its dot being part of the key.
TEST(ConfigText, MverLeaves) {
  auto p = ParseConfigText(R"(
mverTop = 1
"mver." = 4
[mver.consensus]
a = 1
[mver.consensus.ForkA]
a = 2
[mverx]
b = 3
)");
  const ConfigMap& m = *p->mver;
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at("mver."), ConfigValue(4));  // the prefix alone is one too
  EXPECT_EQ(m.at("mver.consensus.a"), ConfigValue(1));
  EXPECT_EQ(m.at("mver.consensus.ForkA.a"), ConfigValue(2));
  EXPECT_EQ(p->flat->at("config.mver.consensus.ForkA.a"), ConfigValue(2));
}

TEST(ConfigText, SameTextDecodedOnceAndShared) {
  const char* text = "Title = \"cache\"";
  auto a = ParseConfigText(text);
  // The copy lies at another address, so a shared result shows that texts are matched by content.
  auto b = ParseConfigText(std::string(text));
  EXPECT_EQ(a.get(), b.get());
  ClearConfigTextCache();
  auto c = ParseConfigText(text);
  // The pointer a still owns the first result, so its address cannot be reused and a different one
  // proves a new decoding.
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(c->cfg.Title, "cache");
  CfgStringParts parts = InitCfgString(text);
  EXPECT_EQ(parts.cfg.Title, "cache");
}

}  // namespace
}  // namespace quarnel::config
