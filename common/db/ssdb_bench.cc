/*
 * Adds up read and write counts and times in atomics, and runs callbacks periodically on
 * background threads. Each started task has its own thread, while all share one mutex, condition
 * variable and stop flag. At process exit the flag is set and every thread is joined, so a
 * callback must return for the exit to finish.
 */
#include "common/db/ssdb_bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/log/value.h"

namespace quarnel::db {

// Counts calls and records apart: a batch of 3 adds 1 to writeCount and 3 to writeNum.
void SsdbBench::write(int64_t num, std::chrono::nanoseconds cost) {
  writeCount.fetch_add(1, std::memory_order_relaxed);
  writeNum.fetch_add(num, std::memory_order_relaxed);
  writeTime.fetch_add(cost.count(), std::memory_order_relaxed);
}

void SsdbBench::read(int64_t num, std::chrono::nanoseconds cost) {
  readCount.fetch_add(1, std::memory_order_relaxed);
  readNum.fetch_add(num, std::memory_order_relaxed);
  readTime.fetch_add(cost.count(), std::memory_order_relaxed);
}

std::string SsdbBench::String() const {
  using std::chrono::nanoseconds;
  auto n = [](const std::atomic<int64_t>& a) {
    return a.load(std::memory_order_relaxed);
  };
  return fmt::format(
      "SSDBBenchmark[(ReadTimes={}, ReadRecordNum={}, ReadCostTime={};) "
      "(WriteTimes={}, WriteRecordNum={}, WriteCostTime={})",
      n(readCount), n(readNum), log::FormatDuration(nanoseconds(n(readTime))),
      n(writeCount), n(writeNum),
      log::FormatDuration(nanoseconds(n(writeTime))));
}

namespace {

// The running tasks. Made on the first start, so it is destroyed before the
// objects that existed then; its destructor wakes and joins every task.
class BenchTasks {
 public:
  ~BenchTasks() {
    {
      // Setting the flag under the mutex keeps a task from missing the wake-up between its check
      // and its wait.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Start(std::chrono::nanoseconds period, std::function<void()> fn) {
    // A period of nothing would spin.
    period = std::max<std::chrono::nanoseconds>(period,
                                                std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back([this, period, fn = std::move(fn)] {
      std::unique_lock<std::mutex> lock(mu_);
      auto next = std::chrono::steady_clock::now() + period;
      while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
        // Released during the callback so a slow one does not hold up Start or other tasks.
        lock.unlock();
        fn();
        lock.lock();
        // Steps from the planned time, not from now: with a 300 s period and a 2 s callback, the
        // second run is due at 600 s, not 602.
        next += period;
      }
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void StartBenchTask(std::chrono::nanoseconds period, std::function<void()> fn) {
  static BenchTasks tasks;
  tasks.Start(period, std::move(fn));
}

}  // namespace quarnel::db
