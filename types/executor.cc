// The executor-type registry and the receipt-log types.
#include "types/executor.h"

#include <mutex>
#include <shared_mutex>

#include "base/mutex.h"
#include "base/stop.h"
#include "types/codec/codec.h"
#include "types/exec_name.h"
#include "types/jsonpb/json_text.h"
#include "types/pbjson.h"

namespace quarnel::types {

namespace {

constexpr std::string_view kLogReserved = "LogReserved";
constexpr std::string_view kLogErr = "LogErr";

// Written while the first configuration is built and read afterwards from
// any task; the lock keeps a late registration from racing a reader.
struct Registry {
  SharedMutex mu;
  std::map<std::string, ExecutorTypePtr, std::less<>> types
      QUARNEL_GUARDED_BY(mu);
};

// Built on first use and never deleted, so registration works from static initializers and
// look-ups still work while the process is shutting down.
Registry& executorMap() {
  static Registry* r = new Registry();
  return *r;
}

// Tries the executor's own table, then the system table, then the system's reserved entry, so a
// number found nowhere reads as reserved. The reference points into one of those tables, which
// must therefore stay unchanged while it is in use; the reserved entry must exist, since at()
// throws without it.
const config::LogInfo& getLogType(std::string_view execer, int64_t ty) {
  if (!execer.empty()) {
    if (const ExecutorType* t = LoadExecutorType(execer)) {
      const LogMap& logs = t->GetLogMap();
      if (auto it = logs.find(ty); it != logs.end()) return it->second;
    }
  }
  const auto& system = config::SystemLog();
  if (auto it = system.find(ty); it != system.end()) return it->second;
  return system.at(config::TyLogReserved);
}

class logInfoType : public LogType {
 public:
  logInfoType(int64_t ty, std::string execer)
      : ty_(ty), execer_(std::move(execer)) {}

  Result<LogValue> Decode(std::string_view log) const override {
    return DecodeLog(execer_, ty_, log);
  }

  Result<std::string> JSON(std::string_view log) const override {
    auto [value, err] = DecodeLog(execer_, ty_, log);
    if (err) return {"", err};
    if (const auto* text = std::get_if<std::string>(&value)) {
      std::string out;
      jsonpb::json::AppendString(&out, *text);
      return {std::move(out), nullptr};
    }
    // Only the record alternative is left here, so std::get cannot throw.
    return PBToJSON(std::get<std::unique_ptr<Message>>(value).get());
  }

  std::string Name() const override { return getLogType(execer_, ty_).Name; }

 private:
  int64_t ty_;
  std::string execer_;
};

}  // namespace

void RegistorExecutor(std::string_view name, ExecutorTypePtr t) {
  if (t == nullptr || t->GetChild() == nullptr) {
    Panicf("exec {} executorType child is nil", name);
  }
  Registry& r = executorMap();
  // The duplicate check and the insertion share one writer lock, so two registrations of one name
  // cannot both pass the check.
  WriterLock lock(r.mu);
  if (r.types.count(name) != 0) Panic("DupExecutorType");
  r.types.emplace(std::string(name), std::move(t));
}

ExecutorType* LoadExecutorType(std::string_view name) {
  std::string_view real = GetRealExecName(name);
  Registry& r = executorMap();
  ReaderLock lock(r.mu);
  auto it = r.types.find(real);
  // The raw pointer outlives the reader lock because entries are never erased or replaced, so the
  // registry's shared_ptr keeps the type alive.
  return it == r.types.end() ? nullptr : it->second.get();
}

std::unique_ptr<LogType> LoadLog(std::string_view execer, int64_t ty) {
  if (getLogType(execer, ty).Name == kLogReserved) return nullptr;
  return std::make_unique<logInfoType>(ty, std::string(execer));
}

Result<LogValue> DecodeLog(std::string_view execer, int64_t ty,
                           std::string_view log) {
  const config::LogInfo& info = getLogType(execer, ty);
  // Tests the resolved name, not ty, so a number that no table lists also comes back as its raw
  // bytes.
  if (info.Name == kLogErr || info.Name == kLogReserved) {
    return {LogValue(std::string(log)), nullptr};
  }
  if (info.Ty == nullptr) return {LogValue(), config::ErrDecode};
  std::unique_ptr<Message> record(info.Ty->New());
  // On failure the partly filled record is destroyed and only the error leaves.
  if (Error err = codec::Decode(log, record.get())) return {LogValue(), err};
  return {LogValue(std::move(record)), nullptr};
}

}  // namespace quarnel::types
