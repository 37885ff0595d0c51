// The by-name dispatch of DriverBase: Exec, the local steps and Query.
#include <string>
#include <string_view>
#include <utility>

#include "base/stop.h"
#include "system/dapp/driver.h"
#include "system/dapp/register.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::dapp {

types::ActionCall DriverBase::Decoded(const pb::Transaction& tx,
                                      const types::MethodTable* funcs,
                                      std::string_view prefix) const {
  if (funcs != nullptr) return ety_->DecodeHandler(tx, *funcs, prefix);
  // No table: the payload is still decoded (and its failure told).
  types::PayloadValue pv = ety_->DecodePayloadValue(tx);
  types::ActionCall call;
  call.err = std::move(pv.err);
  call.value = std::move(pv.value);
  return call;
}

ReceiptResult DriverBase::Exec(const pb::Transaction& tx, int index) {
  // Without an executor type or a payload record there is no action to run;
  // saying so keeps the node from taking the transaction as executed.
  if (ety_ == nullptr) return {nullptr, config::ErrActionNotSupport};
  const Driver& c = child();
  types::MethodReceiver& recv = receiver();
  try {
    if (!c.HasPayloadValue()) return {nullptr, config::ErrActionNotSupport};
    const types::MethodTable* funcs = c.GetExecFuncMap();
    types::ActionCall call = Decoded(tx, funcs, "Exec_");
    if (call.err) return {nullptr, std::move(call.err)};
    // A member that is no record has no handler that could take it.
    if (call.method == nullptr || call.value == nullptr) {
      return {nullptr, config::ErrActionNotSupport};
    }
    return call.method->CallExec(recv, *call.value, tx, index);
  } catch (const Stop& s) {
    dlog().Error("call exec error", "tx.exec", tx.execer(), "info",
                 s.message());
    return {nullptr, config::ErrActionNotSupport};
  }
}

void DriverBase::undoLocalStep() {
  if (localJournal_ == nullptr || localdb_ == nullptr) return;
  for (auto it = localJournal_->rbegin(); it != localJournal_->rend(); ++it) {
    if (Error err = localdb_->Set(it->first, it->second)) {
      dlog().Error("undo localexec write", "err", err);
    }
  }
  localJournal_->clear();
}

LocalResult DriverBase::callLocal(std::string_view prefix,
                                  const pb::Transaction& tx,
                                  const pb::ReceiptData* receipt, int index) {
  if (ety_ == nullptr) return {nullptr, config::ErrActionNotSupport};
  const Driver& c = child();
  if (c.CheckReceiptExecOk() && (receipt == nullptr || receipt->ty() != 2)) {
    return {std::make_unique<pb::LocalDBSet>(), nullptr};
  }
  types::MethodReceiver& recv = receiver();
  // Every write the step applies through the rollback writer is journaled,
  // so a step that fails part way can be undone: its set, with the record
  // that would undo it, never reaches the node.
  Journal journal;
  Journal* outer = localJournal_;
  localJournal_ = &journal;
  struct Restore {
    DriverBase* d;
    Journal* outer;
    ~Restore() { d->localJournal_ = outer; }
  } restore{this, outer};

  LocalResult res;
  try {
    const types::MethodTable* funcs = c.GetExecFuncMap();
    types::ActionCall call = Decoded(tx, funcs, prefix);
    if (call.err) return {nullptr, std::move(call.err)};
    if (call.method == nullptr || call.value == nullptr) {
      return {nullptr, config::ErrActionNotSupport};
    }
    res = call.method->CallLocal(recv, *call.value, tx, receipt, index);
  } catch (const Stop& s) {
    undoLocalStep();
    dlog().Error("call localexec error", "prefix", prefix, "tx.exec",
                 tx.execer(), "info", s.message());
    return {nullptr, config::ErrActionNotSupport};
  }
  if (res.err || res.value == nullptr) undoLocalStep();
  return res;
}

LocalResult DriverBase::ExecLocal(const pb::Transaction& tx,
                                  const pb::ReceiptData* receipt, int index) {
  LocalResult res = callLocal("ExecLocal_", tx, receipt, index);
  if (res.err.ok() && res.value != nullptr) return res;
  dlog().Debug("call ExecLocal", "tx.Execer", tx.execer(), "err", res.err);
  return {std::make_unique<pb::LocalDBSet>(), nullptr};
}

LocalResult DriverBase::ExecDelLocal(const pb::Transaction& tx,
                                     const pb::ReceiptData* receipt,
                                     int index) {
  LocalResult res = callLocal("ExecDelLocal_", tx, receipt, index);
  if (res.err.ok() && res.value != nullptr) return res;
  dlog().Error("call ExecDelLocal", "execer", tx.execer(), "err", res.err);
  return {std::make_unique<pb::LocalDBSet>(), nullptr};
}

QueryResult DriverBase::Query(std::string_view funcname,
                              std::string_view params) {
  const std::string name = "Query_" + std::string(funcname);
  const Driver& c = child();
  const types::MethodTable* funcs = c.GetExecFuncMap();
  const types::Method* m = funcs == nullptr ? nullptr : funcs->Find(name);
  if (m == nullptr) {
    dlog().Error(name + " funcname not find", "func", name);
    return {nullptr, config::ErrActionNotSupport};
  }
  if (m->kind() != types::Method::Kind::kQuery ||
      m->param_prototype() == nullptr) {
    dlog().Error(name + " param is not proto message");
    return {nullptr, config::ErrActionNotSupport};
  }
  std::unique_ptr<Message> param(m->param_prototype()->New());
  if (Error err = codec::Decode(params, param.get())) return {nullptr, err};
  types::MethodReceiver& recv = receiver();
  // Queries come from outside the node; a handler that stops must not end
  // it.
  try {
    return types::CallQueryFunc(recv, *m, *param);
  } catch (const Stop& s) {
    dlog().Error("call query error", "func", name, "info", s.message());
    return {nullptr, config::ErrActionNotSupport};
  }
}

}  // namespace quarnel::dapp
