/*
 * Gives the storage backends their common groundwork: cursor bounds, default store operations,
 * loggers and the registry of creators. Prepare turns a caller's bounds into owned strings,
 * deriving an end through bytesPrefix when none is given, and checkKey then tests keys against the
 * result. Loggers and registry are function-local statics, which InitStorage touches at the
 * storage core rank, ahead of the ranks set aside for the backends.
 */
#include "common/db/db.h"

#include <utility>

#include "base/stop.h"

namespace quarnel::db {

std::optional<std::string> bytesPrefix(std::string_view prefix) {
  size_t n = prefix.size();
  while (n > 0 && static_cast<unsigned char>(prefix[n - 1]) == 0xFF) --n;
  if (n == 0) return std::nullopt;
  std::string out(prefix.substr(0, n));
  // The loop above left a last byte below 0xFF, so adding one cannot wrap: "a\xff" is cut to "a"
  // and becomes "b".
  out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) + 1);
  return out;
}

namespace {

log::Logger* MakeLogger(const char* module) {
  return new log::Logger(log::New("module", module));
}

}  // namespace

// Made on first use, which the start-up step below forces, so that the
// loggers exist before any backend registers.
const log::Logger& BadgerLog() {
  static const log::Logger* l = MakeLogger("db.gobadgerdb");
  return *l;
}
const log::Logger& LevelLog() {
  static const log::Logger* l = MakeLogger("db.goleveldb");
  return *l;
}
const log::Logger& MemLog() {
  static const log::Logger* l = MakeLogger("db.memdb");
  return *l;
}
const log::Logger& PegasusLog() {
  static const log::Logger* l = MakeLogger("db.pegasus");
  return *l;
}
const log::Logger& SsdbLog() {
  static const log::Logger* l = MakeLogger("db.ssdb");
  return *l;
}

itBase itBase::Prepare(Bytes start, Bytes end, bool reverse) {
  itBase b;
  b.reverse = reverse;
  if (start) b.start.emplace(*start);
  if (!end) {
    // An absent start counts as the empty prefix, for which bytesPrefix finds no bound, so two
    // absent bounds leave the range open on both sides.
    b.end = bytesPrefix(start.value_or(std::string_view()));
    b.endExclusive = true;
  } else {
    b.end.emplace(*end);
  }
  // The marker means no end, whether given or derived from the start.
  if (b.end && *b.end == EmptyValue) {
    b.end.reset();
    b.endExclusive = false;
  }
  return b;
}

// string_view compares bytes as unsigned, so 0xFF sorts last. Without an end, endExclusive is not
// consulted, which is why Prepare may leave it true there.
bool itBase::checkKey(std::string_view key) const {
  if (start && key < std::string_view(*start)) return false;
  if (!end) return true;
  return endExclusive ? key < std::string_view(*end)
                      : key <= std::string_view(*end);
}

void TxKV::Begin() { Panic("Begin not impl"); }

void BaseDB::Begin() { Panic("Begin not impl"); }
Result<std::unique_ptr<TxKV>> BaseDB::BeginTx() { Panic("BeginTx not impl"); }
Error BaseDB::Commit() { Panic("Commit not impl"); }
Error BaseDB::CompactRange(Bytes, Bytes) { Panic("CompactRange not impl"); }
void BaseDB::Rollback() { Panic("Rollback not impl"); }

void BaseDB::SetCacheSize(int64_t size) {
  // Tested before the size is looked at, so once a cache exists even a size of -1 returns quietly.
  if (cache_) return;
  auto [cache, err] = Cache::New(size);
  if (err) Panic(err.message());
  cache_ = std::move(cache);
}

namespace {

std::map<std::string, dbCreator>& Registry() {
  // Never deleted, so the creators stay reachable while other statics are destroyed at exit.
  static auto* r = new std::map<std::string, dbCreator>();
  return *r;
}

void InitStorage() {
  // The error values are inline constants, made before any start-up step.
  (void)BadgerLog();
  (void)LevelLog();
  (void)MemLog();
  (void)PegasusLog();
  (void)SsdbLog();
  (void)Registry();
}

QUARNEL_INIT_STEP(kInitRankStorageCore, InitStorage);

}  // namespace

void registerDBCreator(const std::string& backend, dbCreator creator,
                       bool force) {
  auto& r = Registry();
  if (force) {
    r.insert_or_assign(backend, std::move(creator));
  } else {
    r.try_emplace(backend, std::move(creator));
  }
}

const std::map<std::string, dbCreator>& backends() { return Registry(); }

}  // namespace quarnel::db
