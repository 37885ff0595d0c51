// Helpers shared by the logging tests.
#ifndef QUARNEL_COMMON_LOG_TEST_UTIL_H_
#define QUARNEL_COMMON_LOG_TEST_UTIL_H_

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "common/log/handler.h"

namespace quarnel::log::testutil {

// Sets TZ for the life of the object and restores it afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Collects the lines a stream handler writes.
class Lines {
 public:
  Writer writer() {
    return [this](std::string_view b) -> ::quarnel::Error {
      MutexLock lock(mu_);
      lines_.emplace_back(b);
      return nullptr;
    };
  }
  std::vector<std::string> get() const {
    MutexLock lock(mu_);
    return lines_;
  }
  std::string last() const {
    MutexLock lock(mu_);
    return lines_.empty() ? std::string() : lines_.back();
  }
  size_t size() const {
    MutexLock lock(mu_);
    return lines_.size();
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> lines_;
};

// 2021-03-04T05:06:07Z.
inline TimePoint FixedTime() {
  return std::chrono::system_clock::from_time_t(1614834367);
}

}  // namespace quarnel::log::testutil

#endif  // QUARNEL_COMMON_LOG_TEST_UTIL_H_
