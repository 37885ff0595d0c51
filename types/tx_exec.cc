// What a transaction's executor type knows about it: amount, assets,
// receiver, action name.
#include "types/exec_name.h"
#include "types/executor.h"
#include "types/tx.h"

namespace quarnel::types {

Result<int64_t> Amount(const pb::Transaction& tx) {
  const ExecutorType* t = LoadExecutorType(tx.execer());
  // A missing executor type is no error: the caller gets 0 with a null error and cannot tell it
  // from an amount of 0.
  if (t == nullptr) return {0, nullptr};
  return t->Amount(tx);
}

Result<std::vector<pb::Asset>> Assets(const pb::Transaction& tx) {
  const ExecutorType* t = LoadExecutorType(tx.execer());
  if (t == nullptr) return {{}, nullptr};
  return t->GetAssets(tx);
}

std::string GetRealToAddr(const pb::Transaction& tx) {
  const ExecutorType* t = LoadExecutorType(tx.execer());
  if (t == nullptr) return tx.to();
  return t->GetRealToAddr(tx);
}

std::pair<std::string, std::string> GetViewFromToAddr(
    const pb::Transaction& tx) {
  const ExecutorType* t = LoadExecutorType(tx.execer());
  if (t == nullptr) return {From(tx), tx.to()};
  return t->GetViewFromToAddr(tx);
}

std::string ActionName(const pb::Transaction& tx) {
  const ExecutorType* t = LoadExecutorType(tx.execer());
  // The name as given comes first; the lookup is tried again with GetRealExecName when that finds
  // nothing. Amount, Assets and the receiver functions do not retry, so a transaction can have a
  // named action here and still count as moving 0.
  if (t == nullptr) t = LoadExecutorType(GetRealExecName(tx.execer()));
  if (t == nullptr) return "unknown";
  return t->ActionName(tx);
}

bool IsWithdraw(const pb::Transaction& tx) {
  if (tx.execer() != "coins" && tx.execer() != "token") return false;
  return ActionName(tx) == "withdraw";
}

}  // namespace quarnel::types
