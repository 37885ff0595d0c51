// Structured logging: loggers with a fixed context, writing records of a
// level, a message and key/value items to a handler.
//
//   const log::Logger tlog = log::New("module", "types");
//   tlog.Info("exec tx", "height", h, "err", err);
//
// Every logger made with New ends at the root logger's handler, which writes
// to standard output in the key=value format (the coloured terminal format
// when standard output is a terminal).
#ifndef QUARNEL_COMMON_LOG_LOG_H_
#define QUARNEL_COMMON_LOG_LOG_H_

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log/format.h"
#include "common/log/handler.h"
#include "common/log/value.h"

namespace quarnel::log {

namespace internal {

// The part of a logger that the level check reads.
struct LoggerCore {
  std::atomic<int> maxLevel{LvlDebug};
};

template <typename... KV>
std::vector<Value> Items(KV&&... kv) {
  std::vector<Value> items;
  items.reserve(sizeof...(KV));
  (items.push_back(ToValue(std::forward<KV>(kv))), ...);
  return items;
}

}  // namespace internal

// A handle to a logger; cheap to copy, copies share the logger. A
// default-constructed Logger acts as the root logger.
class Logger {
 public:
  Logger() = default;

  // A child whose context is this logger's context followed by ctx. Its
  // records go through whatever handler this logger holds when they are
  // written.
  template <typename... KV>
  Logger New(KV&&... ctx) const {
    return NewChild(internal::Items(std::forward<KV>(ctx)...));
  }

  template <typename... KV>
  [[gnu::always_inline]] void Crit(std::string_view msg, KV&&... kv) const {
    write(msg, LvlCrit, std::forward<KV>(kv)...);
  }
  template <typename... KV>
  [[gnu::always_inline]] void Error(std::string_view msg, KV&&... kv) const {
    write(msg, LvlError, std::forward<KV>(kv)...);
  }
  template <typename... KV>
  [[gnu::always_inline]] void Warn(std::string_view msg, KV&&... kv) const {
    write(msg, LvlWarn, std::forward<KV>(kv)...);
  }
  template <typename... KV>
  [[gnu::always_inline]] void Info(std::string_view msg, KV&&... kv) const {
    write(msg, LvlInfo, std::forward<KV>(kv)...);
  }
  template <typename... KV>
  [[gnu::always_inline]] void Debug(std::string_view msg, KV&&... kv) const {
    write(msg, LvlDebug, std::forward<KV>(kv)...);
  }

  // Makes and hands on one record at level lvl. A level above the logger's
  // maximum costs one comparison: no time is read, no item converted.
  // The writers are always inlined, so the record's call site is the
  // caller's own code in every build, not a frame of these templates.
  template <typename... KV>
  [[gnu::always_inline]] void write(std::string_view msg, int lvl,
                                    KV&&... kv) const {
    if (lvl > core()->maxLevel.load(std::memory_order_relaxed)) return;
    Emit(msg, lvl, internal::Items(std::forward<KV>(kv)...));
  }
  template <typename... KV>
  [[gnu::always_inline]] void Write(std::string_view msg, int lvl,
                                    KV&&... kv) const {
    write(msg, lvl, std::forward<KV>(kv)...);
  }

  // The handler in the logger's swap cell.
  HandlerPtr GetHandler() const;
  // Stores h, adopts h's maximum level and passes that level on to the
  // direct children (not to theirs).
  void SetHandler(HandlerPtr h) const;
  // Sets this logger's own maximum level only.
  void SetMaxLevel(int l) const;
  int MaxLevel() const;

  // A logger with an empty context, no children and the maximum level 4,
  // holding h (records are dropped while it holds none).
  static Logger NewRoot(HandlerPtr h);

 private:
  struct Impl;
  explicit Logger(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  const internal::LoggerCore* core() const;
  Impl* impl() const;
  Logger NewChild(std::vector<Value> items) const;
  [[gnu::noinline]] void Emit(std::string_view msg, int lvl,
                              std::vector<Value> items) const;

  std::shared_ptr<Impl> impl_;
};

// The root logger.
Logger& Root();

// A child of the root logger with the given context.
template <typename... KV>
Logger New(KV&&... ctx) {
  return Root().New(std::forward<KV>(ctx)...);
}

// The stream handlers set up at start; the root logger holds StdoutHandler.
HandlerPtr StdoutHandler();
HandlerPtr StderrHandler();

// Writers on the root logger.
template <typename... KV>
[[gnu::always_inline]] inline void Crit(std::string_view msg, KV&&... kv) {
  Root().Crit(msg, std::forward<KV>(kv)...);
}
template <typename... KV>
[[gnu::always_inline]] inline void Error(std::string_view msg, KV&&... kv) {
  Root().Error(msg, std::forward<KV>(kv)...);
}
template <typename... KV>
[[gnu::always_inline]] inline void Warn(std::string_view msg, KV&&... kv) {
  Root().Warn(msg, std::forward<KV>(kv)...);
}
template <typename... KV>
[[gnu::always_inline]] inline void Info(std::string_view msg, KV&&... kv) {
  Root().Info(msg, std::forward<KV>(kv)...);
}
template <typename... KV>
[[gnu::always_inline]] inline void Debug(std::string_view msg, KV&&... kv) {
  Root().Debug(msg, std::forward<KV>(kv)...);
}

// The items of one call made ready to join a context: a single Ctx item is
// expanded; an odd count gets a nil value and a report under kErrorKey.
std::vector<Value> Normalize(std::vector<Value> items);

}  // namespace quarnel::log

#endif  // QUARNEL_COMMON_LOG_LOG_H_
