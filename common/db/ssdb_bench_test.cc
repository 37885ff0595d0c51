/*
 * Checks the counters' sums and printed text, their exactness under concurrent updates, and the
 * delay and repetition of the periodic task.
 */
#include "common/db/ssdb_bench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quarnel::db {
namespace {

using namespace std::chrono_literals;

TEST(SsdbBenchTest, CountsAndText) {
  SsdbBench b;
  EXPECT_EQ(b.String(),
            "SSDBBenchmark[(ReadTimes=0, ReadRecordNum=0, ReadCostTime=0s;) "
            "(WriteTimes=0, WriteRecordNum=0, WriteCostTime=0s)");
  b.read(1, 12us);
  // The 12us taken off here cancels the read above, so the sum is exactly 90.5 s; the writes add
  // up to 350 + 2150 = 2500 ms.
  b.read(10239, 90s + 500ms - 12us);
  b.write(3, 350ms);
  b.write(0, 2150ms);
  EXPECT_EQ(b.readCount, 2);
  EXPECT_EQ(b.readNum, 10240);
  EXPECT_EQ(b.writeNum, 3);
  EXPECT_EQ(b.String(),
            "SSDBBenchmark[(ReadTimes=2, ReadRecordNum=10240, "
            "ReadCostTime=1m30.5s;) (WriteTimes=2, WriteRecordNum=3, "
            "WriteCostTime=2.5s)");
}

TEST(SsdbBenchTest, UpdatesFromManyThreadsAreExact) {
  SsdbBench b;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        b.read(2, 1ns);
        b.write(1, 3ns);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 10000 rounds make 80000 calls; 2 records per read give 160000 and 3 ns per
  // write give 240000.
  EXPECT_EQ(b.readCount, 80000);
  EXPECT_EQ(b.readNum, 160000);
  EXPECT_EQ(b.readTime, 80000);
  EXPECT_EQ(b.writeCount, 80000);
  EXPECT_EQ(b.writeTime, 240000);
}

TEST(SsdbBenchTest, TaskRunsEveryPeriodAfterTheFirst) {
  // Shared ownership, because the task keeps running after this test body has returned.
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto t0 = std::chrono::steady_clock::now();
  auto first = std::make_shared<std::atomic<int64_t>>(0);
  StartBenchTask(20ms, [runs, first, t0] {
    if (runs->fetch_add(1) == 0) {
      *first = (std::chrono::steady_clock::now() - t0).count();
    }
  });
  for (int i = 0; i < 500 && *runs < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(*runs, 3);
  EXPECT_GE(*first, std::chrono::nanoseconds(20ms).count());
}

}  // namespace
}  // namespace quarnel::db
