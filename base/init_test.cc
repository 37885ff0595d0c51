#include "base/init.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

std::string& Trace() {
  static std::string t;
  return t;
}
void StepLate() { Trace() += "b"; }
void StepEarly() { Trace() += "a"; }

QUARNEL_INIT_STEP(kInitRankLate + 50, StepLate);
QUARNEL_INIT_STEP(kInitRankLate + 40, StepEarly);

TEST(InitTest, RanksOrderAndRunOnce) {
  // The test main has run the start-up already.
  EXPECT_EQ(Trace(), "ab");
  RunInit();
  EXPECT_EQ(Trace(), "ab");
}

}  // namespace
}  // namespace quarnel
