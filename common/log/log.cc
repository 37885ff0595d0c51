/*
 * Keeps loggers as a tree of shared state, each node with a context, a level and a swap cell. A
 * child's cell is filled with its parent's cell, so a record climbs from cell to cell until it
 * meets a real handler, whichever is there at that moment. Levels are not looked up this way: they
 * are copied when a child is made and when a handler is set. The root logger and both stream
 * handlers are created together on first use and live until the process ends.
 */
#include "common/log/log.h"

#include <unistd.h>

#include <mutex>

#include "base/init.h"
#include "base/mutex.h"

namespace quarnel::log {

struct Logger::Impl : internal::LoggerCore {
  // Filled in NewChild before the child is handed out and not changed afterwards, so Emit reads it
  // without a lock.
  std::vector<Value> ctx;
  // Held by shared pointer because children keep the cell itself, which may outlive this logger.
  std::shared_ptr<swapHandler> h = std::make_shared<swapHandler>();
  Mutex children_mu;
  // Children are held weakly: a child nobody holds any more is dropped
  // from the list instead of being kept for the life of the process.
  std::vector<std::weak_ptr<Impl>> children QUARNEL_GUARDED_BY(children_mu);

  void AddChild(const std::shared_ptr<Impl>& child) {
    MutexLock lock(children_mu);
    // Sweeps only when the next push would have to grow the buffer, which keeps most additions
    // cheap. With 8 of 8 slots used and 6 expired, the list shrinks to 2 and the same buffer
    // serves on.
    if (children.size() == children.capacity()) {
      std::erase_if(children, [](const auto& w) { return w.expired(); });
    }
    children.push_back(child);
  }
};

namespace {

struct Globals {
  HandlerPtr stdout_handler;
  HandlerPtr stderr_handler;
  Logger root;
};

Globals* MakeGlobals() {
  auto* g = new Globals();
  g->stdout_handler = StreamHandler(FdWriter(STDOUT_FILENO), LogfmtFormat());
  g->stderr_handler = StreamHandler(FdWriter(STDERR_FILENO), LogfmtFormat());
  // Each stream switches to the terminal format on its own.
  if (IsTty(STDOUT_FILENO)) {
    g->stdout_handler =
        StreamHandler(FdWriter(STDOUT_FILENO), TerminalFormat());
  }
  if (IsTty(STDERR_FILENO)) {
    g->stderr_handler =
        StreamHandler(FdWriter(STDERR_FILENO), TerminalFormat());
  }
  // NewRoot brings its own Impl. A default-constructed Logger would fall back to Root() and so
  // re-enter the initialiser that is still running in G().
  g->root = Logger::NewRoot(g->stdout_handler);
  return g;
}

// Set up on first use, so a logger used before the start-up step still
// writes; the start-up step only makes sure it has happened.
Globals& G() {
  static Globals* const g = MakeGlobals();
  return *g;
}

void InitLogging() { G(); }

}  // namespace

QUARNEL_INIT_STEP(kInitRankLog, InitLogging);

Logger& Root() { return G().root; }
HandlerPtr StdoutHandler() { return G().stdout_handler; }
HandlerPtr StderrHandler() { return G().stderr_handler; }

std::vector<Value> Normalize(std::vector<Value> items) {
  if (items.size() == 1) {
    if (const auto* m =
            std::get_if<std::shared_ptr<const Ctx>>(&items[0].rep());
        m != nullptr && *m != nullptr) {
      // Keeps the map alive, since clearing items drops the reference held there.
      std::shared_ptr<const Ctx> ctx = *m;
      items.clear();
      items.reserve(2 * ctx->size());
      for (const auto& [k, v] : *ctx) {
        items.push_back(ToValue(k));
        items.push_back(v);
      }
    }
  }
  // Expansion gives an even count, so this concerns plain items: the single item "k" becomes four,
  // namely k, nil, the error key and its text.
  if (items.size() % 2 == 1) {
    items.emplace_back();
    items.push_back(ToValue(kErrorKey));
    items.push_back(
        ToValue("Normalized odd number of arguments by adding nil"));
  }
  return items;
}

Logger Logger::NewRoot(HandlerPtr h) {
  Logger l(std::make_shared<Impl>());
  l.SetHandler(std::move(h));
  return l;
}

Logger::Impl* Logger::impl() const {
  return impl_ ? impl_.get() : Root().impl_.get();
}

const internal::LoggerCore* Logger::core() const { return impl(); }

HandlerPtr Logger::GetHandler() const { return impl()->h->Get(); }

void Logger::SetHandler(HandlerPtr h) const {
  Impl* self = impl();
  // Must be read before h is moved into the cell.
  int level = h ? h->MaxLevel() : LvlDebug;
  self->h->Swap(std::move(h));
  self->maxLevel.store(level, std::memory_order_relaxed);
  MutexLock lock(self->children_mu);
  for (const auto& w : self->children) {
    if (auto child = w.lock()) {
      child->maxLevel.store(level, std::memory_order_relaxed);
    }
  }
}

void Logger::SetMaxLevel(int l) const {
  impl()->maxLevel.store(l, std::memory_order_relaxed);
}

int Logger::MaxLevel() const {
  return impl()->maxLevel.load(std::memory_order_relaxed);
}

Logger Logger::NewChild(std::vector<Value> items) const {
  Impl* parent = impl();
  auto child = std::make_shared<Impl>();
  child->ctx = parent->ctx;
  std::vector<Value> extra = Normalize(std::move(items));
  child->ctx.insert(child->ctx.end(), std::make_move_iterator(extra.begin()),
                    std::make_move_iterator(extra.end()));
  child->maxLevel.store(parent->maxLevel.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
  Logger l(child);
  // Passes the parent's cell, not the handler inside it, so later swaps on the parent reach the
  // child. SetHandler also reads the level through that cell: under a parent lowered to 2 whose
  // handler reports 4, the child ends at 4.
  l.SetHandler(parent->h);
  parent->AddChild(child);
  return l;
}

void Logger::Emit(std::string_view msg, int lvl,
                  std::vector<Value> items) const {
  // Gives the logging statement's own address only because Emit is not inlined while the writers
  // that call it are.
  const void* call = __builtin_return_address(0);
  Impl* self = impl();
  Record r;
  r.Time = std::chrono::system_clock::now();
  r.Lvl = static_cast<log::Lvl>(lvl);
  r.Msg = std::string(msg);
  std::vector<Value> extra = Normalize(std::move(items));
  r.Ctx.reserve(self->ctx.size() + extra.size());
  // Copied rather than moved: a lazy value evaluated in the record must stay lazy in the logger
  // for the next one.
  r.Ctx.insert(r.Ctx.end(), self->ctx.begin(), self->ctx.end());
  r.Ctx.insert(r.Ctx.end(), std::make_move_iterator(extra.begin()),
               std::make_move_iterator(extra.end()));
  r.Call = call;
  // A failed write loses this record only; the next one is tried afresh.
  (void)self->h->Log(&r);
}

}  // namespace quarnel::log
