/*
 * Keeps one process-wide table of named texts behind a mutex: Register adds an entry, while Load
 * and All return copies, so callers need no lock to use a result.
 */
#include "types/chaincfg/chaincfg.h"

#include <mutex>

#include "base/init.h"
#include "base/mutex.h"
#include "base/stop.h"

namespace quarnel::chaincfg {
namespace {

struct Table {
  Mutex mu;
  std::map<std::string, std::string, std::less<>> texts QUARNEL_GUARDED_BY(mu);
};

// Built on first use and not deleted, so it stays usable during static destruction.
Table& Configs() {
  static auto* t = new Table();
  return *t;
}

void InitChainCfg() { Configs(); }

}  // namespace

QUARNEL_INIT_STEP(kInitRankChainCfg, InitChainCfg);

void Register(std::string_view name, std::string text) {
  Table& t = Configs();
  MutexLock lock(t.mu);
  // emplace leaves the first text in place when the name is taken.
  if (!t.texts.emplace(std::string(name), std::move(text)).second) {
    Panicf("chaincfg: config {} registered twice", name);
  }
}

std::string Load(std::string_view name) {
  Table& t = Configs();
  MutexLock lock(t.mu);
  auto it = t.texts.find(name);
  return it == t.texts.end() ? std::string() : it->second;
}

std::map<std::string, std::string> All() {
  Table& t = Configs();
  MutexLock lock(t.mu);
  return std::map<std::string, std::string>(t.texts.begin(), t.texts.end());
}

}  // namespace quarnel::chaincfg
