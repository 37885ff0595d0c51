/*
 * Registers drivers on a main-chain and a parallel-chain configuration and checks what the three
 * registry maps then hold. The tests cover the shared entry, the stops, the height chosen for a
 * parallel chain, and look-ups that must not file anything. Nothing is removed between tests, so a
 * name used in one stays registered for the rest of the process.
 */
#include "system/dapp/register.h"

#include <gtest/gtest.h>

#include "common/address/address.h"
#include "system/dapp/driver.h"
#include "types/config/cfgstring.h"
#include "types/executor_test_util.h"

namespace quarnel::dapp {
namespace {

using types::testutil::StopOf;

// Register only stores the constructor, so one that makes no driver is enough; being a real
// function, it passes the check for an empty DriverCreate.
std::unique_ptr<Driver> NoDriver() { return nullptr; }

config::QuarnelConfigPtr MainCfg() {
  static auto cfg = config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

// A parallel chain "user.p.test." whose fork table has
// ForkEnableParaRegExec at 500.
config::QuarnelConfigPtr ParaCfg() {
  static auto cfg = [] {
    auto c = config::NewQuarnelConfig(
        "Title=\"user.p.test.\"\nCoinSymbol=\"bty\"\n");
    c->GetForkTable()->SetFork("ForkEnableParaRegExec", 500);
    return c;
  }();
  return cfg;
}

// The registry is process-wide: each test registers names of its own.
TEST(Register, ExchangeOnMainChain) {
  const std::string addr = "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv";
  Register(MainCfg(), "exchange", NoDriver, 0);
  EXPECT_EQ(ExecAddress("exchange"), addr);
  ASSERT_EQ(RegistedExecDriver().count("exchange"), 1u);
  ASSERT_EQ(ExecDrivers().count(addr), 1u);
  // One entry object under the name and under the address.
  EXPECT_EQ(RegistedExecDriver().at("exchange"), ExecDrivers().at(addr));
  EXPECT_EQ(ExecDrivers().at(addr)->height, 0);
  EXPECT_EQ(ExecAddressNameMap().at("exchange"), addr);

  EXPECT_EQ(StopOf([] { Register(MainCfg(), "exchange", NoDriver, 0); }),
            "Execute: Register called twice for driver exchange");
  // Another configuration and height make no difference: the duplicate check looks at the name
  // alone.
  EXPECT_EQ(StopOf([] { Register(ParaCfg(), "exchange", NoDriver, 9); }),
            "Execute: Register called twice for driver exchange");
}

TEST(Register, Stops) {
  EXPECT_EQ(StopOf([] { Register(nullptr, "regnil", NoDriver, 0); }),
            "Execute: GetConfig is nil");
  EXPECT_EQ(StopOf([] { Register(MainCfg(), "regnil", nullptr, 0); }),
            "Execute: Register driver is nil");
  EXPECT_EQ(StopOf([] { registerAddress(""); }), "empty name string");
  // Both argument checks come before the first insertion, so a refused call leaves no entry.
  EXPECT_EQ(RegistedExecDriver().count("regnil"), 0u);
}

TEST(Register, ParallelChainFilesTheChainsNameToo) {
  struct Case {
    std::string name;
    int64_t height;
    int64_t paraHeight;
  } cases[] = {{"paraone", 0, 500}, {"paratwo", 800, 800}};
  // The parallel-chain entry takes the greater height: max(0, 500) gives 500 and max(800, 500)
  // gives 800. The plain name keeps the height it was given.
  for (const auto& c : cases) {
    Register(ParaCfg(), c.name, NoDriver, c.height);
    EXPECT_EQ(ExecDrivers().at(address::ExecAddress(c.name))->height, c.height);
    const std::string paraName = "user.p.test." + c.name;
    ASSERT_EQ(ExecAddressNameMap().count(paraName), 1u) << c.name;
    EXPECT_EQ(ExecDrivers().at(address::ExecAddress(paraName))->height,
              c.paraHeight);
    // Only the given name is a registered name.
    EXPECT_EQ(RegistedExecDriver().count(paraName), 0u);
  }
}

TEST(ExecAddress, UnregisteredNameIsComputedNotFiled) {
  // Compared with the size before the call, since other tests may already have filed names.
  size_t before = ExecAddressNameMap().size();
  EXPECT_EQ(ExecAddress("neverfiled"), address::ExecAddress("neverfiled"));
  EXPECT_EQ(ExecAddressNameMap().size(), before);
}

}  // namespace
}  // namespace quarnel::dapp
