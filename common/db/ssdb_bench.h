// Read and write counters of the networked backends (Pegasus and SSDB) and
// the background task that logs them.
//
// Each counter is atomic on its own; a reader may see the six values from
// slightly different moments, which is all the periodic log line needs.
#ifndef QUARNEL_COMMON_DB_SSDB_BENCH_H_
#define QUARNEL_COMMON_DB_SSDB_BENCH_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace quarnel::db {

// Counted operations, records and summed time (nanoseconds) of reads and
// writes. Zero at start; safe to update and read from any thread.
struct SsdbBench {
  std::atomic<int64_t> writeCount{0};
  std::atomic<int64_t> writeNum{0};
  std::atomic<int64_t> writeTime{0};
  std::atomic<int64_t> readCount{0};
  std::atomic<int64_t> readNum{0};
  std::atomic<int64_t> readTime{0};

  // Adds 1 to writeCount, num to writeNum and cost to writeTime.
  void write(int64_t num, std::chrono::nanoseconds cost);
  // Adds 1 to readCount, num to readNum and cost to readTime.
  void read(int64_t num, std::chrono::nanoseconds cost);

  // "SSDBBenchmark[(ReadTimes=<n>, ReadRecordNum=<n>, ReadCostTime=<d>;)
  // (WriteTimes=<n>, WriteRecordNum=<n>, WriteCostTime=<d>)" (one line),
  // counts in decimal, times as spans with unit letters (1m30.5s, 350ms).
  std::string String() const;
};

// How often the counter tasks log, unless a caller asks otherwise.
inline constexpr std::chrono::seconds kBenchLogPeriod{300};

// Starts a task that calls `fn` every `period`, the first time one period
// after the start, until the process ends. The tasks are stopped and joined
// while the process's static objects are destroyed, before any object made
// earlier (the loggers among them), so a task never runs past them.
void StartBenchTask(std::chrono::nanoseconds period, std::function<void()> fn);

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_SSDB_BENCH_H_
