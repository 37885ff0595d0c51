/*
 * Holds the process-wide pointer table with its lock, a locked random generator, and a background
 * task that reports when the table grows large. The start-up step creates the table, seeds the
 * generator from the clock and then starts the task. The task reads the table through
 * PointerCountReport, which takes the lock itself.
 */
#include "common/common.h"

#include <thread>

#include "base/init.h"
#include "base/mutex.h"

namespace quarnel::common {

const Error ErrPointerNotFound = NewError("ErrPointerNotFound");
const Error ErrNetWorkDealy = NewError("ErrNetWorkDealy");

std::map<int64_t, std::any>& globalPointerMap() {
  // Never destroyed, so the detached watch task can still use it while the process exits.
  static auto* const m = new std::map<int64_t, std::any>();
  return *m;
}

Mutex& gloabalMu() {
  static auto* const mu = new Mutex();
  return *mu;
}

void LockedRand::Seed(uint64_t seed) {
  MutexLock lock(mu_);
  gen_.seed(seed);
}

int64_t LockedRand::Int63() {
  MutexLock lock(mu_);
  // Dropping one bit keeps the result within 0 to 2^63 - 1.
  return static_cast<int64_t>(gen_() >> 1);
}

LockedRand& random() {
  static auto* const r = new LockedRand();
  return *r;
}

std::string PointerCountReport() {
  size_t n;
  {
    // The lock covers only the size; the text is built after its release.
    MutexLock lock(gloabalMu());
    n = globalPointerMap().size();
  }
  if (n <= 10) return std::string();
  return "<==>global pointer count =  " + std::to_string(n) + "\n";
}

void StartPointerWatch(std::chrono::nanoseconds period, std::FILE* out) {
  std::thread([period, out] {
    for (;;) {
      std::this_thread::sleep_for(period);
      std::string line = PointerCountReport();
      if (!line.empty()) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
      }
    }
  }).detach();
}

namespace {

void InitCommon() {
  {
    // Creates both; the table is only ever touched under its lock.
    MutexLock lock(gloabalMu());
    globalPointerMap();
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  random().Seed(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  StartPointerWatch(std::chrono::seconds(60), stderr);
}

}  // namespace

QUARNEL_INIT_STEP(kInitRankCommon, InitCommon);

}  // namespace quarnel::common
