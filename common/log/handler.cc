/*
 * Builds handlers by wrapping functions, so that a stream record passes through lazy evaluation,
 * then a lock, then formatting and writing. Each wrapper reads the level of what it wraps once,
 * when it is made. The swap cell copies its handler pointer under its lock and calls through the
 * copy after releasing it, so a slow write does not hold up a swap.
 */
#include "common/log/handler.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/mutex.h"

namespace quarnel::log {

HandlerPtr FuncHandler(handlebase::Fn fn, int max_level) {
  return std::make_shared<handlebase>(std::move(fn), max_level);
}

::quarnel::Error swapHandler::Log(Record* r) {
  // The copy keeps the handler alive if another thread swaps it out during the call.
  HandlerPtr h = Get();
  if (!h) return nullptr;
  return h->Log(r);
}

int swapHandler::MaxLevel() const {
  HandlerPtr h = Get();
  return h ? h->MaxLevel() : LvlDebug;
}

void swapHandler::SetMaxLevel(int l) {
  HandlerPtr h = Get();
  if (h) h->SetMaxLevel(l);
}

void swapHandler::Swap(HandlerPtr h) {
  MutexLock lock(mu_);
  // The old handler ends up in the parameter, which outlives the lock, so its last reference is
  // not dropped under mu_.
  h_.swap(h);
}

HandlerPtr swapHandler::Get() const {
  MutexLock lock(mu_);
  return h_;
}

Writer FdWriter(int fd) {
  return [fd](std::string_view b) -> ::quarnel::Error {
    while (!b.empty()) {
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errorf("write: {}", std::strerror(errno));
      }
      b.remove_prefix(static_cast<size_t>(n));
    }
    return nullptr;
  };
}

HandlerPtr StreamHandler(Writer w, Format f) {
  HandlerPtr base = FuncHandler(
      [w = std::move(w), f = std::move(f)](Record* r) { return w(f(*r)); },
      LvlDebug);
  return LazyHandler(SyncHandler(std::move(base)));
}

HandlerPtr SyncHandler(HandlerPtr h) {
  int level = h->MaxLevel();
  // Shared, so that copies of the function lock the same mutex.
  auto mu = std::make_shared<Mutex>();
  return FuncHandler(
      [h = std::move(h), mu](Record* r) {
        MutexLock lock(*mu);
        return h->Log(r);
      },
      level);
}

HandlerPtr LazyHandler(HandlerPtr h) {
  // Read before h is moved from below.
  int level = h->MaxLevel();
  return FuncHandler(
      [h = std::move(h)](Record* r) {
        bool had_err = false;
        // Keys sit at even indexes and values at odd ones, so only values are visited.
        for (size_t i = 1; i < r->Ctx.size(); i += 2) {
          const Lazy* lz = r->Ctx[i].lazy();
          if (lz == nullptr) continue;
          Value v;
          if (!lz->Eval(&v)) {
            had_err = true;
          } else if (const auto* cs = std::get_if<CallStack>(&v.rep())) {
            v = Value(Value::Rep(cs->TrimBelow(r->Call).TrimRuntime()));
          }
          r->Ctx[i] = std::move(v);
        }
        // Appended after the loop, so several bad values give one report.
        if (had_err) {
          r->Ctx.push_back(ToValue(kErrorKey));
          r->Ctx.push_back(ToValue("bad lazy"));
        }
        return h->Log(r);
      },
      level);
}

bool IsTty(int fd) {
  struct termios t;
  return ioctl(fd, TCGETS, &t) == 0;
}

}  // namespace quarnel::log
