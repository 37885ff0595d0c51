// The executor-type base: binding, payload decoding, amounts, receivers and
// queries.
#include <google/protobuf/message.h>

#include "base/stop.h"
#include "types/codec/codec.h"
#include "types/executor.h"
#include "types/jsonpb/jsonpb.h"
#include "types/pbjson.h"
#include "types/tx.h"

namespace quarnel::types {

namespace {

// The member records of the framework's transfer actions.
const Message* TransferRecord(const Message* v, std::string* cointoken,
                              std::string* to) {
  if (v == nullptr) return nullptr;
  if (const auto* t = dynamic_cast<const pb::AssetsTransfer*>(v)) {
    *cointoken = t->cointoken();
    *to = t->to();
    return v;
  }
  if (const auto* t = dynamic_cast<const pb::AssetsWithdraw*>(v)) {
    *cointoken = t->cointoken();
    *to = t->to();
    return v;
  }
  if (const auto* t = dynamic_cast<const pb::AssetsTransferToExec*>(v)) {
    *cointoken = t->cointoken();
    *to = t->to();
    return v;
  }
  return nullptr;
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace

const ExecutorType& ExecTypeBase::child() const {
  if (child_ == nullptr) Panic("executor type not bound");
  return *child_;
}

// ---- Binding ----

void ExecTypeBase::SetChild(ExecutorType* child) {
  child_ = child;
  rpclist_ = child != nullptr ? ListMethod(*child) : MethodTable();
  actionListValueType_.clear();
  actionFunList_ = MethodTable();
  actionPlan_ = ActionPlan();
  forks_ = child != nullptr ? child->GetForks() : config::Forks();
  if (child == nullptr) return;

  std::unique_ptr<Message> payload = child->GetPayload();
  if (payload == nullptr) return;
  actionFunList_ = ListMethod(*payload);
  actionPlan_ = ActionPlan(*payload, actionFunList_);

  const Descriptor* d = payload->GetDescriptor();
  if (d->real_oneof_decl_count() == 0) return;
  auto* factory = payload->GetReflection()->GetMessageFactory();
  for (int i = 0; i < d->real_oneof_decl_count(); i++) {
    const OneofDescriptor* oneof = d->oneof_decl(i);
    for (int j = 0; j < oneof->field_count(); j++) {
      const FieldDescriptor* member = oneof->field(j);
      std::string wrapper = OneofWrapperName(member);
      size_t cut = wrapper.find('_');
      if (cut == std::string::npos ||
          wrapper.find('_', cut + 1) != std::string::npos) {
        Panic("name create " + wrapper);
      }
      std::string second = wrapper.substr(cut + 1);
      actionListValueType_["Value_" + second] = ValueType::Wrapper(member);
      // The wrapper's one field is named like the member's accessor.
      std::string field = CamelCase(member->name());
      actionListValueType_[field] =
          member->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
              ? ValueType::Record(factory->GetPrototype(member->message_type()))
              : ValueType::Scalar(member);
      if (field != second) Panic("no filed " + wrapper);
    }
  }
  for (const auto& [name, ty] : child->GetTypeMap()) {
    if (actionListValueType_.count(name) == 0 ||
        actionListValueType_.count("Value_" + name) == 0) {
      Panic("value type not found " + name);
    }
  }
}

void ExecTypeBase::CheckHandlers(const MethodTable& funcs) const {
  static constexpr std::string_view kPrefixes[] = {"Exec_", "ExecLocal_",
                                                   "ExecDelLocal_"};
  for (const auto& [name, m] : funcs) {
    if (m.kind() != Method::Kind::kExec && m.kind() != Method::Kind::kLocal) {
      continue;
    }
    std::string_view action;
    bool found = false;
    for (std::string_view p : kPrefixes) {
      if (name.starts_with(p)) {
        action = std::string_view(name).substr(p.size());
        found = true;
      }
    }
    if (!found) continue;
    const TypeMap& types = child().GetTypeMap();
    if (types.find(action) == types.end()) {
      Panic("no action for handler " + name);
    }
    auto it = actionListValueType_.find(action);
    if (m.record_type() != nullptr && it != actionListValueType_.end() &&
        it->second.IsRecord() && it->second.descriptor() != m.record_type()) {
      Panic("handler record type mismatch " + name);
    }
  }
}

void ExecTypeBase::InitFuncList(MethodTable funcs) {
  CheckHandlers(funcs);
  execFuncList_ = std::move(funcs);
  execFuncList_.Merge(actionFunList_);
  queryMap_ = BuildQueryType("Query_", execFuncList_).types;
}

bool ExecTypeBase::IsFork(int64_t height, std::string_view fork) const {
  return forks_.IsFork(height, fork);
}

Result<std::string> ExecTypeBase::GetCryptoDriver(int32_t) const {
  return {"", config::ErrNotSupport};
}

Result<int32_t> ExecTypeBase::GetCryptoType(std::string_view) const {
  return {0, config::ErrNotSupport};
}

// ---- Decoding ----

Result<std::unique_ptr<Message>> ExecTypeBase::DecodePayload(
    const pb::Transaction& tx) const {
  if (child_ == nullptr) return {nullptr, config::ErrActionNotSupport};
  std::unique_ptr<Message> payload = child_->GetPayload();
  if (payload == nullptr) return {nullptr, config::ErrActionNotSupport};
  if (Error err = codec::Decode(tx.payload(), payload.get()))
    return {nullptr, err};
  return {std::move(payload), nullptr};
}

PayloadValue ExecTypeBase::DecodePayloadValue(const pb::Transaction& tx) const {
  if (child_ == nullptr) return {"", nullptr, config::ErrActionNotSupport};
  auto [payload, err] = child_->DecodePayload(tx);
  if (err) {
    config::TLog().Error("DecodePayload", "err", err, "exec", tx.execer());
    return {"", nullptr, err};
  }
  if (payload == nullptr) return {"", nullptr, config::ErrDecode};
  ActionValue av = actionPlan_.Get(*payload, child_->GetFuncMap());
  if (av.err) return {"", nullptr, av.err};
  const TypeMap& types = child_->GetTypeMap();
  if (auto it = types.find(av.name); it != types.end() && it->second == av.ty) {
    return {std::move(av.name), ActionRecord(std::move(payload), av.value),
            nullptr};
  }
  config::TLog().Error("GetTypeMap is not ok");
  return {"", nullptr, config::ErrActionNotSupport};
}

std::string ExecTypeBase::ActionName(const pb::Transaction& tx) const {
  const ExecutorType& c = child();
  auto [payload, err] = c.DecodePayload(tx);
  if (err || payload == nullptr) return "unknown-err";
  int32_t ty = 0;
  if (GetTy(*payload, &ty)) {
    for (const auto& [name, number] : c.GetTypeMap()) {
      if (number == ty) return LowerFirst(name);
    }
  }
  return "unknown";
}

Result<int64_t> ExecTypeBase::Amount(const pb::Transaction& tx) const {
  PayloadValue pv = child().DecodePayloadValue(tx);
  if (pv.err) return {0, pv.err};
  int64_t amount = 0;
  if (pv.value != nullptr && GetAmount(*pv.value, &amount)) {
    return {amount, nullptr};
  }
  return {0, nullptr};
}

Result<std::vector<pb::Asset>> ExecTypeBase::GetAssets(
    const pb::Transaction& tx) const {
  PayloadValue pv = child().DecodePayloadValue(tx);
  if (pv.err) return {{}, pv.err};
  std::string cointoken, to;
  if (TransferRecord(pv.value.get(), &cointoken, &to) == nullptr) {
    return {{}, nullptr};
  }
  auto [amount, err] = types::Amount(tx);
  if (err) return {{}, nullptr};
  std::vector<pb::Asset> assets(1);
  assets[0].set_exec(tx.execer());
  assets[0].set_symbol(cointoken);
  assets[0].set_amount(amount);
  return {std::move(assets), nullptr};
}

std::string ExecTypeBase::GetRealToAddr(const pb::Transaction& tx) const {
  if (cfg_ != nullptr && cfg_->IsPara()) {
    PayloadValue pv = child().DecodePayloadValue(tx);
    std::string cointoken, to;
    if (!pv.err && TransferRecord(pv.value.get(), &cointoken, &to) != nullptr) {
      return to;
    }
  }
  return tx.to();
}

std::pair<std::string, std::string> ExecTypeBase::GetViewFromToAddr(
    const pb::Transaction& tx) const {
  return {From(tx), tx.to()};
}

// ---- Queries ----

Result<std::unique_ptr<Message>> ExecTypeBase::CreateQuery(
    std::string_view query, std::optional<std::string_view> json) const {
  auto it = queryMap_.find(query);
  if (it == queryMap_.end() || it->second == nullptr) {
    return {nullptr, config::ErrActionNotSupport};
  }
  std::unique_ptr<Message> param(it->second->New());
  if (Error err = jsonpb::Unmarshal(json.value_or("null"), param.get())) {
    return {nullptr, err};
  }
  return {std::move(param), nullptr};
}

Result<std::string> ExecTypeBase::QueryToJSON(std::string_view query,
                                              const Message* record) const {
  if (queryMap_.find(query) == queryMap_.end()) {
    return {"", config::ErrActionNotSupport};
  }
  return PBToJSON(record);
}

}  // namespace quarnel::types
