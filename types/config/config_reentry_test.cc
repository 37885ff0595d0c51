// An executor-init callback that builds a configuration. A process of its
// own: the callbacks run once, at the first construction in the process.
#include <gtest/gtest.h>

#include <string>

#include "base/init.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"
#include "types/config/config_test_util.h"

namespace quarnel::config {
namespace {

using testutil::StopMessage;

int runs = 0;

void RegisterReentrantContract() {
  RegExec("reentrant", [](const QuarnelConfigPtr&) {
    ++runs;
    QuarnelConfigPtr inner = NewQuarnelConfig(cfgstring);
  });
}
QUARNEL_INIT_STEP(kInitRankExchange, RegisterReentrantContract);

TEST(ExecInit, CallbackThatBuildsAConfigurationStops) {
  EXPECT_EQ(
      StopMessage([] { QuarnelConfigPtr c = NewQuarnelConfig(cfgstring); }),
      "config: an executor-init callback built a configuration; it may "
      "only use the one it is given");
  EXPECT_EQ(runs, 1);
  // The callbacks are not run again, and construction works afterwards.
  EXPECT_EQ(
      StopMessage([] { QuarnelConfigPtr c = NewQuarnelConfig(cfgstring); }),
      "<no stop>");
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quarnel::config
