// Executor-init callbacks under racing first constructions. A process of its
// own: nothing here may build a configuration before the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/init.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"

namespace quarnel::config {
namespace {

// Atomic because the callback runs on one of the constructing threads while the others may read
// these values.
std::atomic<int> runs{0};
std::atomic<bool> finished{false};
std::atomic<QuarnelConfig*> bound{nullptr};

void RegisterSlowContract() {
  RegExec("slow", [](const QuarnelConfigPtr& cfg) {
    ++runs;
    bound = cfg.get();
    // Holds the callback open so that the other threads reach construction meanwhile. One that did
    // not wait would return while finished is still false and be counted in early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
}
QUARNEL_INIT_STEP(kInitRankExchange, RegisterSlowContract);

TEST(ExecInit, OnceAndOthersWait) {
  std::vector<std::thread> threads;
  std::vector<QuarnelConfigPtr> built(8);
  std::atomic<int> early{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The vector has its full size beforehand and each thread writes its own element, so no lock
      // is needed.
      built[t] = NewQuarnelConfig(cfgstring);
      if (!finished) ++early;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(early, 0);
  int matches = 0;
  // built keeps all eight configurations alive, so their addresses are distinct and the callback's
  // pointer can match one at most.
  for (const auto& c : built) matches += c.get() == bound.load() ? 1 : 0;
  EXPECT_EQ(matches, 1);
  NewQuarnelConfig(cfgstring);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quarnel::config
