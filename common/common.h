// Process-wide values of the common component: its error values, the
// pointer table, a generator of its own and the task that watches the table.
#ifndef QUARNEL_COMMON_COMMON_H_
#define QUARNEL_COMMON_COMMON_H_

#include <any>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "base/error.h"
#include "base/mutex.h"

namespace quarnel::common {

extern const Error ErrPointerNotFound;
extern const Error ErrNetWorkDealy;

// The pointer table, created empty at start. Whoever reads or changes it
// holds gloabalMu().
Mutex& gloabalMu();
std::map<int64_t, std::any>& globalPointerMap() QUARNEL_REQUIRES(gloabalMu());

// The component's own generator, seeded from the clock at start.
class LockedRand {
 public:
  void Seed(uint64_t seed);
  int64_t Int63();

 private:
  Mutex mu_;
  std::mt19937_64 gen_;
};
LockedRand& random();

// The line the watch task writes for the current table size: empty when the
// table holds 10 entries or fewer.
std::string PointerCountReport();

// Starts the detached task that, every period, writes PointerCountReport()
// to out when it is not empty. The start-up step starts it with 60 seconds
// and standard error.
void StartPointerWatch(std::chrono::nanoseconds period, std::FILE* out);

}  // namespace quarnel::common

#endif  // QUARNEL_COMMON_COMMON_H_
