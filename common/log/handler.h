// Handlers: where records go once a logger has made them.
#ifndef QUARNEL_COMMON_LOG_HANDLER_H_
#define QUARNEL_COMMON_LOG_HANDLER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/mutex.h"
#include "common/log/format.h"

namespace quarnel::log {

// A handler's maximum level is not consulted when it handles a record; it
// is the level a logger adopts when the handler is set on it.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual ::quarnel::Error Log(Record* r) = 0;
  virtual int MaxLevel() const = 0;
  virtual void SetMaxLevel(int l) = 0;
};
using HandlerPtr = std::shared_ptr<Handler>;

// The handler built around a function.
class handlebase : public Handler {
 public:
  using Fn = std::function<::quarnel::Error(Record*)>;
  handlebase(Fn fn, int max_level)
      : funcHandler(std::move(fn)), maxLevel(max_level) {}
  ::quarnel::Error Log(Record* r) override { return funcHandler(r); }
  int MaxLevel() const override {
    return maxLevel.load(std::memory_order_relaxed);
  }
  void SetMaxLevel(int l) override {
    maxLevel.store(l, std::memory_order_relaxed);
  }

 private:
  const Fn funcHandler;
  std::atomic<int> maxLevel;
};

HandlerPtr FuncHandler(handlebase::Fn fn, int max_level = LvlDebug);

// One cell holding the current handler, read and replaced under a lock of
// its own, so handlers may be swapped while other tasks log. An empty cell
// drops records and reports the maximum level 4.
class swapHandler : public Handler {
 public:
  explicit swapHandler(HandlerPtr h = nullptr) : h_(std::move(h)) {}
  ::quarnel::Error Log(Record* r) override;
  int MaxLevel() const override;
  void SetMaxLevel(int l) override;
  void Swap(HandlerPtr h);
  HandlerPtr Get() const;

 private:
  mutable Mutex mu_;
  HandlerPtr h_ QUARNEL_GUARDED_BY(mu_);
};

// Where a stream handler writes one formatted line, in one call.
using Writer = std::function<::quarnel::Error(std::string_view)>;
// Writes to a file descriptor, retrying short and interrupted writes.
Writer FdWriter(int fd);

// Formats each record with f and writes it to w; maximum level 4. Lazy
// values are evaluated outside the handler's lock, formatting and writing
// happen under it.
HandlerPtr StreamHandler(Writer w, Format f);
// Calls h under a lock of its own.
HandlerPtr SyncHandler(HandlerPtr h);
// Evaluates the record's lazy values, then calls h.
HandlerPtr LazyHandler(HandlerPtr h);

// Whether the descriptor is a terminal (the TCGETS query succeeds on it).
bool IsTty(int fd);

}  // namespace quarnel::log

#endif  // QUARNEL_COMMON_LOG_HANDLER_H_
