/*
 * Runs the name functions over tables of inputs, mostly at the edges: lone prefixes, missing parts
 * and lengths at the limits. The configuration's title decides between main-chain and
 * parallel-chain behaviour, so those tests build one of each. The allowed list and the executor
 * registry are shared by the whole process, so the order of setup matters in the tests that change
 * them.
 */
#include "types/exec_name.h"

#include <gtest/gtest.h>

#include <string>

#include "types/config/tables.h"
#include "types/executor_test_util.h"

namespace quarnel::types {
namespace {

// The caller must keep the returned pointer while it uses the configuration; the tables below hold
// raw pointers to it.
config::QuarnelConfigPtr ConfigTitled(std::string_view title) {
  if (title == "local") return config::NewQuarnelConfig("Title=\"local\"\n");
  return config::NewQuarnelConfig(
      fmt::format("Title=\"{}\"\nCoinSymbol=\"bty\"\n", title));
}

// The lone "#" is too short to select the main chain, so it is handled as an ordinary name. The
// empty name yields the bare title.
TEST(ExecNameTest, ExecNameByTitle) {
  auto local = ConfigTitled("local");
  auto para = ConfigTitled("user.p.game.");
  struct Case {
    const config::QuarnelConfig* cfg;
    std::string_view name;
    std::string_view want;
  } cases[] = {
      {local.get(), "#coins", "coins"},
      {para.get(), "#coins", "coins"},
      {local.get(), "#", "#"},
      {para.get(), "#", "user.p.game.#"},
      {para.get(), "coins", "user.p.game.coins"},
      {para.get(), "user.p.other.coins", "user.p.other.coins"},
      {local.get(), "coins", "coins"},
      {local.get(), "user.p.game.coins", "user.p.game.coins"},
      {para.get(), "", "user.p.game."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecName(*c.cfg, c.name), c.want)
        << c.cfg->GetTitle() << " " << c.name;
  }
}

TEST(ExecNameTest, GetParaExec) {
  auto local = ConfigTitled("local");
  auto para = ConfigTitled("user.p.game.");
  EXPECT_EQ(GetParaExec(*para, "user.p.game.coins"), "coins");
  EXPECT_EQ(GetParaExec(*para, "user.p.other.coins"), "user.p.other.coins");
  EXPECT_EQ(GetParaExec(*para, "coins"), "coins");
  EXPECT_EQ(GetParaExec(*para, "user.p.game."), "");
  // Without a parallel-chain title nothing is removed, even from names that carry one.
  for (std::string_view n : {"user.p.game.coins", "coins", "user.p.game."}) {
    EXPECT_EQ(GetParaExec(*local, n), n);
  }
}

// The title counts as complete only with its third dot and something after it, so "user.p.game."
// and "user.p.game" both stay.
TEST(ExecNameTest, GetParaExecName) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"user.p.game.coins", "coins"},
      {"user.p.a.b.c", "b.c"},
      {"user.p.game.", "user.p.game."},
      {"user.p.game", "user.p.game"},
      {"user.x.y", "user.x.y"},
      {"user.p.", "user.p."},
      {"", ""},
      {"coins", "coins"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetParaExecName(c.in), c.want) << c.in;
}

// The first case takes both steps: the title goes, leaving "user.evm.0xabc", and the part between
// the next two dots is "evm".
TEST(ExecNameTest, GetRealExecName) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"user.p.game.user.evm.0xabc", "evm"},
      {"user.evm.0xabc", "evm"},
      {"user.evm", "evm"},
      {"user.", "user."},
      {"user..x", "user..x"},
      {"user.p.game.", "user.p.game."},
      {"user.p.game.coins", "coins"},
      {"coins", "coins"},
      {"", ""},
      {"user", "user"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRealExecName(c.in), c.want) << c.in;
}

TEST(ExecNameTest, StrippingReturnsViewsOfTheArgument) {
  std::string name = "user.p.game.user.evm.0xabc";
  std::string_view real = GetRealExecName(name);
  // The offset is the 12 bytes of "user.p.game." plus the 5 of "user.". Equal pointers show that
  // nothing was copied.
  EXPECT_EQ(real.data(), name.data() + 17);
}

TEST(ExecNameTest, IsAllowExecName) {
  // Configurations replace the allowed list, so build none after this.
  config::AppendAllowUserExec("allowed");
  // One byte over the limit, while user100 below is exactly 5 + 95 = 100 and must pass.
  const std::string long101(101, 'a');
  const std::string user100 = "user." + std::string(95, 'a');
  struct Case {
    std::string_view name, execer;
    bool want;
  } cases[] = {
      {"ab", "ab", false},
      {long101, long101, false},
      {user100, user100, true},
      {"user.a-b", "user.a-b", false},
      {"user.a#b", "user.a#b", false},
      {"user.evm", "user.evm", true},
      {"none", "none", true},
      {"allowed", "allowed", true},
      {"coins", "coins", false},
      {"evm", "user.evm.0xabc", false},
      {"user.evm", "user.evm.0xabc", false},
      {"allowed", "user.allowed.x", true},
      {"allowed", "user.p.game.allowed", true},
      {"none", "ab", false},
      {"user.evm", "user.other", false},
  };
  // The "evm" case matches the executor's real name and still fails, because a name without the
  // user prefix must also be on the allowed list.
  for (const auto& c : cases) {
    EXPECT_EQ(IsAllowExecName(c.name, c.execer), c.want)
        << c.name << " " << c.execer;
  }
}

TEST(ExecNameTest, IsSpecificParaExecName) {
  EXPECT_TRUE(IsSpecificParaExecName("user.p.game.", "user.p.game.coins"));
  EXPECT_FALSE(IsSpecificParaExecName("user.p.game.", "user.p.other.coins"));
  EXPECT_FALSE(IsSpecificParaExecName("user.p.game.", "coins"));
  // Every string starts with an empty title, so only the parallel-chain prefix decides in these
  // last two checks.
  EXPECT_FALSE(IsSpecificParaExecName("", "coins"));
  EXPECT_TRUE(IsSpecificParaExecName("", "user.p.x."));
}

// An executor type that imposes its own scheme names.
class SchemeType : public testutil::TableType {
 public:
  SchemeType()
      : TableType(&exectest::TestAction::default_instance(),
                  testutil::TestActions()) {}
  // Answers for 7 alone; the error for other numbers drives the fallback to the signature
  // registry.
  Result<std::string> GetCryptoDriver(int32_t ty) const override {
    if (ty == 7) return {"scheme-seven", nullptr};
    return {"", config::ErrNotSupport};
  }
};

TEST(ExecNameTest, GetSignName) {
  // An empty executor name skips the type lookup and goes straight to the registry.
  EXPECT_EQ(GetSignName("", 1), "secp256k1");
  EXPECT_EQ(GetSignName("exchange", 9), "unknown");
  EXPECT_EQ(GetSignName("coins", 1), "secp256k1");

  auto t = std::make_shared<SchemeType>();
  t->SetChild(t.get());
  RegistorExecutor("signtest", t);
  EXPECT_EQ(GetSignName("signtest", 7), "scheme-seven");
  // The type registered as "signtest" is found for the longer user name as well.
  EXPECT_EQ(GetSignName("user.signtest.x", 7), "scheme-seven");
  // The type does not answer for 1: the registry's name.
  EXPECT_EQ(GetSignName("signtest", 1), "secp256k1");
  // The registry does not know 7, so "scheme-seven" above can only have come from the type.
  EXPECT_EQ(GetSignName("", 7), "unknown");
}

}  // namespace
}  // namespace quarnel::types
