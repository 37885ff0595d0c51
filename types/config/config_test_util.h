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

// Collects the level and message of every record while it lives.
class LogCapture {
 public:
  LogCapture() : saved_(log::Root().GetHandler()) {
    log::Root().SetHandler(log::FuncHandler([this](log::Record* r) {
      MutexLock lock(mu_);
      records_.emplace_back(static_cast<int>(r->Lvl), r->Msg);
      return Error();
    }));
  }
  ~LogCapture() { log::Root().SetHandler(saved_); }

  int Count(int lvl, std::string_view msg) const {
    MutexLock lock(mu_);
    int n = 0;
    for (const auto& [l, m] : records_) n += (l == lvl && m == msg) ? 1 : 0;
    return n;
  }
  bool Has(int lvl, std::string_view msg) const { return Count(lvl, msg) > 0; }
  size_t Size() const {
    MutexLock lock(mu_);
    return records_.size();
  }

 private:
  log::HandlerPtr saved_;
  mutable Mutex mu_;
  std::vector<std::pair<int, std::string>> records_;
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
