// Helpers shared by the configuration tests.
#ifndef QUARNEL_TYPES_CONFIG_CONFIG_TEST_UTIL_H_
#define QUARNEL_TYPES_CONFIG_CONFIG_TEST_UTIL_H_

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/stop.h"
#include "common/log/handler.h"
#include "common/log/log.h"

namespace quarnel::config::testutil {

// Collects every record reaching the root handler while it lives. Thread
// safe.
class LogCapture {
 public:
  LogCapture() : saved_(log::Root().GetHandler()) {
    log::Root().SetHandler(log::FuncHandler([this](log::Record* r) {
      MutexLock lock(mu_);
      records_.push_back(*r);
      return Error();
    }));
  }
  ~LogCapture() { log::Root().SetHandler(saved_); }

  int Count(int lvl, std::string_view msg) const {
    MutexLock lock(mu_);
    int n = 0;
    for (const auto& r : records_) {
      n += (static_cast<int>(r.Lvl) == lvl && r.Msg == msg) ? 1 : 0;
    }
    return n;
  }
  bool Has(int lvl, std::string_view msg) const { return Count(lvl, msg) > 0; }
  size_t Size() const {
    MutexLock lock(mu_);
    return records_.size();
  }
  // The level of the first record with message msg, or -1.
  int LevelOf(std::string_view msg) const {
    MutexLock lock(mu_);
    for (const auto& r : records_) {
      if (r.Msg == msg) return static_cast<int>(r.Lvl);
    }
    return -1;
  }
  // A copy of the records so far, in order.
  std::vector<log::Record> Records() const {
    MutexLock lock(mu_);
    return records_;
  }

 private:
  log::HandlerPtr saved_;
  mutable Mutex mu_;
  std::vector<log::Record> records_;
};

// The message of the stop that fn raises, or "<no stop>".
template <typename F>
std::string StopMessage(F&& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

}  // namespace quarnel::config::testutil

#endif  // QUARNEL_TYPES_CONFIG_CONFIG_TEST_UTIL_H_
