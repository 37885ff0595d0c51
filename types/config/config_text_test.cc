#include "types/config/config_text.h"

#include <fmt/format.h>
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
  auto parts = [](int n) {
    std::string k = "a";
    for (int i = 0; i < n; ++i) k += ".a";
    return k;
  };
  // 255 dots make a path of 511 bytes, fine in a key or a header.
  EXPECT_EQ(ParseConfigText(parts(255) + " = 1")->flat->size(), 1u);
  EXPECT_EQ(ParseConfigText("[" + parts(254) + "]\nx = 1")->flat->size(), 1u);
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {parts(1025) + " = 1",
       "toml: line 1: key path too long (more than 512 "
       "bytes)"},
      {"x = 1\n[" + parts(100000) + "]\n",
       "toml: line 2: key path too long (more than 512 bytes)"},
      {"x = {" + parts(5000) + " = 1}",
       "toml: line 1: key path too long (more than 512 bytes)"},
      // The reader itself recurses once per level of headers and dotted
      // keys, and again while it frees what it read before an error.
      {"x = 1\n" + parts(100000) + " = 1\n",
       "toml: line 2: key path too long (more than 512 bytes)"},
      {"x = {" + parts(200000) + " = 1\n", "toml: line 1 column "},
      {"[" + parts(200000) + "]\nx = \n", "toml: line 2 column "},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(StopMessage([&] { ParseConfigText(c.text); }),
                StartsWith(c.want))
        << c.text.substr(0, 40);
  }
  // Dots in strings and comments do not count.
  std::string dots(5000, '.');
  auto p =
      ParseConfigText("s = \"" + dots + "\"\nt = '" + dots + "'\nm = \"\"\"\n" +
                      dots + "\n\"\"\"\n# " + dots + "\n");
  EXPECT_EQ(p->flat->size(), 3u);
  EXPECT_EQ(*p->flat->at("config.s").AsString(), dots);
}

// Keys are short; a path of more than 512 bytes is refused wherever its
// bytes come from, so every leaf costs a bounded share of the text.
TEST(ConfigText, KeyPathsAreBounded) {
  const std::string a(200, 'a');
  const std::string b(200, 'b');
  // Paths of exactly 512 bytes: header and key, dotted key, quoted key.
  const std::string c(110, 'c');
  struct Fit {
    std::string text;
    int line;  // of the leaf, below a first line "x = 1"
  };
  const std::vector<Fit> fit = {
      {"[" + a + "." + b + "]\n" + c + " = 1", 3},
      {a + "." + b + "." + c + " = 1", 2},
      {"\"" + a + "." + b + "." + c + "\" = 1", 2},
      {"[mver." + a + "]\n" + b + "." + std::string(105, 'c') + " = 1", 3},
  };
  for (const Fit& f : fit) {
    auto p = ParseConfigText(f.text);
    ASSERT_EQ(p->flat->size(), 1u) << f.text;
    EXPECT_EQ(p->flat->begin()->first.size(), 7u + 512u) << f.text;
  }
  for (const Fit& f : fit) {
    std::string longer = "x = 1\n" + f.text;
    longer.insert(longer.find(std::string(100, 'c')), "c");
    EXPECT_EQ(StopMessage([&] { ParseConfigText(longer); }),
              fmt::format("toml: line {}: key path too long (more than 512 "
                          "bytes)",
                          f.line))
        << f.text;
  }
  const std::string want =
      "toml: line 2: key path too long (more than 512 bytes)";
  // A long table name with many short keys below it, at the top level and
  // in a sub table.
  std::string keys;
  for (int i = 0; i < 1000; ++i) keys += fmt::format("k{} = {}\n", i, i);
  for (std::string prefix : {"", "store.sub."}) {
    std::string text =
        "x = 1\n[" + prefix + std::string(100000, 'n') + "]\n" + keys;
    EXPECT_EQ(StopMessage([&] { ParseConfigText(text); }), want) << prefix;
  }
  // An empty table with a long name holds no leaf, and is refused as well.
  EXPECT_EQ(StopMessage([&] {
              ParseConfigText("x = 1\n[" + std::string(513, 't') + "]\n");
            }),
            want);
}

// Dots of numbers and times are no structure.
TEST(ConfigText, LongLinesOfNumbersDecode) {
  for (int n : {1025, 5000}) {
    std::string floats = "f = [";
    std::string times = "t = [";
    for (int i = 0; i < n; ++i) {
      floats += fmt::format("{}{}.5", i ? ", " : "", i);
      times += fmt::format("{}07:32:{:02}.25", i ? ", " : "", i % 60);
    }
    auto p = ParseConfigText(floats + "]\n" + times + "]\n");
    const ConfigList* f = p->flat->at("config.f").AsList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->size(), size_t(n));
    EXPECT_EQ((*f)[n - 1], ConfigValue(n - 1 + 0.5));
    const ConfigList* t = p->flat->at("config.t").AsList();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size(), size_t(n));
  }
}

// A multi-line array carries nesting from line to line, so the tree grows
// with the lines while each line stays short.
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
    for (int lines : {3, 33, 200}) {
      std::string text = prefix + NestedAcrossLines(lines, 1024);
      // Each line nests a table and a list; beyond 256 nested lists and
      // tables the reader refuses the text itself.
      EXPECT_THAT(
          StopMessage([&] { ParseConfigText(text); }),
          ::testing::MatchesRegex(
              2 * lines < 256 ? "toml: line [0-9]+: values nest too deep "
                                "\\(more than 1024 levels\\)"
                              : "toml: line [0-9]+ column [0-9]+: .*"))
          << prefix << lines;
    }
  }
  // The same shape within the limit decodes, and its one leaf is reachable.
  auto p = ParseConfigText(NestedAcrossLines(1, 1000));
  EXPECT_EQ(p->flat->size(), 1u);
  ASSERT_NE(p->flat->at("config.x").AsList(), nullptr);
}

TEST(ConfigText, DeepestTreeWithinTheLimitsDecodes) {
  auto key = [](int dots) {
    std::string k = "k";
    for (int i = 0; i < dots; ++i) k += ".k";
    return k;
  };
  // A header, a key below it, a list holding a table whose key holds a list
  // again: the leaf sits 1024 levels below the top, in the flat keys and in
  // a sub table's JSON. The paths of the header and key stay within their
  // own limit.
  struct Case {
    std::string header;
    int header_levels;
    int key_dots;
  };
  for (const Case& c :
       {Case{key(127), 128, 127}, Case{"store.sub." + key(125), 128, 124}}) {
    const int inner = 1024 - c.header_levels - (c.key_dots + 1) - 4;
    auto text = [&](int last_dots) {
      return "[" + c.header + "]\n" + key(c.key_dots) + " = [\n{ " + key(400) +
             " = [\n{ " + key(last_dots) + " = 1 }\n]}\n]\n";
    };
    auto p = ParseConfigText(text(inner - 400));
    EXPECT_EQ(p->flat->size(), 1u);
    if (c.header.starts_with("store.sub.")) {
      ASSERT_EQ(p->sub.Store.size(), 1u);
      EXPECT_THAT(p->sub.Store.begin()->second, StartsWith("{\"k\":{\"k\":"));
    }
    EXPECT_EQ(StopMessage([&] { ParseConfigText(text(inner - 399)); }),
              "toml: line 4: values nest too deep (more than 1024 levels)")
        << c.header.substr(0, 20);
  }
}

std::string Parts(std::string_view part, int n) {
  std::string k(part);
  for (int i = 1; i < n; ++i) {
    k += '.';
    k += part;
  }
  return k;
}

// Multi-line strings that end in extra quotes, before keys of many parts: a
// scan of the text that does not follow every string form loses its place
// there.
TEST(ConfigText, DeepTreesBehindStringFormsStop) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string too_long =
      "toml: line 1: key path too long (more than 512 bytes)";
  auto lines = [](std::string_view before) {
    std::string text = "x = [\n";
    for (int i = 0; i < 33; ++i) {
      text += std::string(before) + "{ " + Parts("k", 1027) + " = [\n";
    }
    text += "1\n";
    for (int i = 0; i < 33; ++i) text += "]}\n";
    return text + "]\n";
  };
  const std::vector<Case> cases = {
      {"x={a='''b''''," + Parts("k", 30001) + "=1}", too_long},
      {"x={a=\"\"\"b\"\"\"\"," + Parts("k", 30001) + "=1}", too_long},
      // Deep enough that freeing the tree by recursion overflows as well.
      {"x={a='''b'''', " + Parts("k", 150000) + " = 1}", too_long},
      {lines("'''a'''', "),
       "toml: line 2: values nest too deep (more than 1024 levels)"},
      {lines("\"\"\"a\"\"\"\", "),
       "toml: line 2: values nest too deep (more than 1024 levels)"},
      {"[store.sub.m]\n" + lines("'''a'''', "),
       "toml: line 3: values nest too deep (more than 1024 levels)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopMessage([&] { ParseConfigText(c.text); }), c.want)
        << c.text.substr(0, 40);
  }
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
  // Where the value fits, the key is refused for its length alone, and
  // not echoed.
  for (std::string section : {"fork.system", "store.sub.mavl"}) {
    EXPECT_EQ(StopMessage([&] {
                ParseConfigText("[" + section + "]\n\"" + key + "\" = 1");
              }),
              "toml: line 2: key path too long (more than 512 bytes)");
  }
}

// A module's settings that JSON cannot hold (floats that are not finite)
// leave an empty text under its name; its other modules and the flat keys
// are kept.
TEST(ConfigText, SubTableThatIsNotJsonIsEmpty) {
  for (const char* v : {"nan", "inf", "-inf", "+nan", "+inf"}) {
    std::string text = std::string("[exec.sub.token]\nrate = ") + v +
                       "\n[exec.sub.relay]\ngenesis = \"g\"\n";
    auto p = ParseConfigText(text);
    EXPECT_EQ(p->sub.Exec.at("token"), "") << v;
    EXPECT_EQ(p->sub.Exec.at("relay"), R"({"genesis":"g"})") << v;
    EXPECT_NE(p->flat->at("config.exec.sub.token.rate").AsDouble(), nullptr);
  }
  // Deep inside the module as well.
  auto p = ParseConfigText(
      "[consensus.sub.x]\nl = [1.0, {a = [2, nan]}]\n[consensus.sub.y]\nf = "
      "1.5");
  EXPECT_EQ(p->sub.Consensus.at("x"), "");
  EXPECT_EQ(p->sub.Consensus.at("y"), R"({"f":1.5})");
  // Outside the sub tables such a value is fine.
  auto q = ParseConfigText("[other]\nrate = nan");
  EXPECT_NE(q->flat->at("config.other.rate").AsDouble(), nullptr);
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
