// The executor-type base: binding, payload decoding, amounts, receivers and
// queries.
#include <google/protobuf/message.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Both output strings are written just before a successful return, so on null or on a record of
  // another type they keep what the caller put in.
  if (v == nullptr) return nullptr;
  // The match is by generated class. A record built by a dynamic factory from the same descriptor
  // would fail these casts and count as no transfer.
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

// Changes one ASCII capital at the front and leaves the rest: "TransferToExec" becomes
// "transferToExec". An empty text or one starting with another character comes back as it was.
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// A handler's name, prefix + action, for a look-up by name: names that fit
// are formed on the stack.
class HandlerName {
 public:
  HandlerName(std::string_view prefix, std::string_view action) {
    const size_t n = prefix.size() + action.size();
    // "Exec_" takes 5 bytes, so an action of up to 59 bytes fits in the 64 of buf_; one of 60
    // makes n 65 and goes to the heap string.
    if (n > sizeof(buf_)) {
      long_.reserve(n);
      long_.append(prefix).append(action);
      view_ = long_;
      return;
    }
    // No terminating zero is written; the length in view_ is what bounds the name.
    std::memcpy(buf_, prefix.data(), prefix.size());
    std::memcpy(buf_ + prefix.size(), action.data(), action.size());
    view_ = std::string_view(buf_, n);
  }
  // view_ points into this object's own buffer or string. A member-wise copy would still point
  // into the source and dangle once that is gone, so copying is ruled out.
  HandlerName(const HandlerName&) = delete;
  HandlerName& operator=(const HandlerName&) = delete;

  std::string_view view() const { return view_; }

 private:
  char buf_[64];
  std::string long_;
  std::string_view view_;
};

// The handler prefixes whose entries ExecTypeBase plans, by slot.
constexpr std::string_view kHandlerPrefixes[] = {"Exec_", "ExecLocal_",
                                                 "ExecDelLocal_"};

}  // namespace

// For callers that cannot go on unbound, such as ActionName and Amount: they stop here. The
// decoding methods test child_ themselves and return ErrActionNotSupport instead.
const ExecutorType& ExecTypeBase::child() const {
  if (child_ == nullptr) Panic("executor type not bound");
  return *child_;
}

// ---- Binding ----

void ExecTypeBase::SetChild(ExecutorType* child) {
  // State derived from an earlier child is reset before anything is read from the new one, so the
  // early returns below leave empty tables, not stale ones. execFuncList_ is not reset here.
  child_ = child;
  rpclist_ = child != nullptr ? ListMethod(*child) : MethodTable();
  actionListValueType_.clear();
  actionFunList_ = MethodTable();
  actionPlan_ = ActionPlan();
  typed_ = false;
  memberTy_.clear();
  memberTyOf_ = nullptr;
  // The plan is empty at this point, so this shrinks the handler slots to nothing. It runs again
  // below once the new plan exists.
  PlanHandlers();
  hasPayload_ = GetPayload() != nullptr;
  forks_ = child != nullptr ? child->GetForks() : config::Forks();
  if (child == nullptr) return;

  std::unique_ptr<Message> payload = child->GetPayload();
  if (payload == nullptr) return;
  // The accessor list has to be filled before the plan, which is built from it. The access is
  // passed on just when the type is its own child, as typed decoding makes records of this type's
  // own class.
  actionFunList_ = ListMethod(*payload);
  actionPlan_ =
      ActionPlan(*payload, actionFunList_, child == this ? access_ : nullptr);
  PlanHandlers();
  // The action numbers of the planned members, so a decoded action is
  // checked against its own number rather than looked up by name.
  memberTyOf_ = &child->GetTypeMap();
  // A planned member that the type map does not list keeps an empty optional, and ReadTypedAction
  // then refuses it as unknown.
  memberTy_.resize(actionPlan_.size());
  for (size_t i = 0; i < memberTy_.size(); i++) {
    auto it = memberTyOf_->find(actionPlan_.action(i));
    if (it != memberTyOf_->end()) memberTy_[i] = it->second;
  }
  // The plan is typed only for a type that is its own child; its accessor
  // table is asked once, as GetFuncMap keeps its answer (see the
  // constructor with an access).
  typed_ = actionPlan_.typed() && &GetFuncMap() == &actionFunList_;

  const Descriptor* d = payload->GetDescriptor();
  // Synthetic oneofs of optional fields are not counted here, and descriptors list them after the
  // real ones, so the indexes below reach real oneofs. A payload without any leaves here, before
  // its action names are checked.
  if (d->real_oneof_decl_count() == 0) return;
  auto* factory = payload->GetReflection()->GetMessageFactory();
  for (int i = 0; i < d->real_oneof_decl_count(); i++) {
    const OneofDescriptor* oneof = d->oneof_decl(i);
    for (int j = 0; j < oneof->field_count(); j++) {
      const FieldDescriptor* member = oneof->field(j);
      std::string wrapper = OneofWrapperName(member);
      // The wrapper name must hold exactly one underscore. "TestAction_Deposit" is cut into
      // "TestAction" and "Deposit", while "Bad_Action_Note" has a second one and stops the
      // binding.
      size_t cut = wrapper.find('_');
      if (cut == std::string::npos ||
          wrapper.find('_', cut + 1) != std::string::npos) {
        Panic("name create " + wrapper);
      }
      std::string second = wrapper.substr(cut + 1);
      // A member gets two entries: "Value_Deposit" for the wrapper and "Deposit" for what it
      // holds. The check of the type map below asks for both.
      actionListValueType_["Value_" + second] = ValueType::Wrapper(member);
      // The wrapper's one field is named like the member's accessor.
      std::string field = CamelCase(member->name());
      actionListValueType_[field] =
          member->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
              ? ValueType::Record(factory->GetPrototype(member->message_type()))
              : ValueType::Scalar(member);
      // Both entries must carry the same action name, or a look-up by action would find one and
      // miss the other.
      if (field != second) Panic("no filed " + wrapper);
    }
  }
  // The check runs one way: an action without a member stops the binding, but a member without an
  // action is accepted.
  for (const auto& [name, ty] : child->GetTypeMap()) {
    if (actionListValueType_.count(name) == 0 ||
        actionListValueType_.count("Value_" + name) == 0) {
      Panic("value type not found " + name);
    }
  }
}

// Caches the result of each prefix and action look-up. The pointers come from execFuncList_, so
// this must run again whenever that table or the plan changes, as SetChild and InitFuncList do.
void ExecTypeBase::PlanHandlers() {
  handlersOf_ = &execFuncList_;
  for (size_t p = 0; p < std::size(kHandlerPrefixes); p++) {
    std::vector<const Method*>& slot = handlers_[p];
    slot.assign(actionPlan_.size(), nullptr);
    for (size_t i = 0; i < slot.size(); i++) {
      const std::string& action = actionPlan_.action(i);
      // The entry stays null, since a bare prefix names no handler.
      if (action.empty()) continue;
      slot[i] =
          execFuncList_.Find(std::string(kHandlerPrefixes[p]).append(action));
    }
  }
}

// Takes the planned entry when it surely means the same as a look-up by name, and otherwise
// searches funcs by the joined name.
const Method* ExecTypeBase::FindHandler(const MethodTable& funcs,
                                        std::string_view prefix,
                                        const PayloadValue& pv) const {
  // Only this type's own table, read through its plan, is known here; the
  // member's planned name is the action name the plan gave.
  if (&funcs == &execFuncList_ && handlersOf_ == &execFuncList_ &&
      pv.member >= 0) {
    for (size_t p = 0; p < std::size(kHandlerPrefixes); p++) {
      if (prefix != kHandlerPrefixes[p]) continue;
      const std::vector<const Method*>& slot = handlers_[p];
      const auto i = static_cast<size_t>(pv.member);
      // The index may stem from a child with another plan, so range and name are both checked
      // before the slot is trusted. On a mismatch the search by name decides.
      if (i < slot.size() && actionPlan_.action(i) == pv.name) return slot[i];
      break;
    }
  }
  // The temporary HandlerName lives until the end of this full expression, so its view is valid
  // during Find.
  return funcs.Find(HandlerName(prefix, pv.name).view());
}

// Stops on a handler that no action could reach or that expects a different record. Methods of
// other kinds, or without one of the prefixes, are passed over.
void ExecTypeBase::CheckHandlers(const MethodTable& funcs) const {
  for (const auto& [name, m] : funcs) {
    if (m.kind() != Method::Kind::kExec && m.kind() != Method::Kind::kLocal) {
      continue;
    }
    std::string_view action;
    bool found = false;
    for (std::string_view p : kHandlerPrefixes) {
      // At most one prefix can match: the fifth character is '_' in "Exec_", 'L' in "ExecLocal_"
      // and 'D' in "ExecDelLocal_". The loop can therefore run on after a hit.
      if (name.starts_with(p)) {
        action = std::string_view(name).substr(p.size());
        found = true;
      }
    }
    if (!found) continue;
    // child() stops on an unbound type, so a table with such handlers can be installed only after
    // SetChild.
    const TypeMap& types = child().GetTypeMap();
    if (types.find(action) == types.end()) {
      Panic("no action for handler " + name);
    }
    // Record types are compared when both sides have one. A handler that states none, or a scalar
    // member, passes.
    auto it = actionListValueType_.find(action);
    if (m.record_type() != nullptr && it != actionListValueType_.end() &&
        it->second.IsRecord() && it->second.descriptor() != m.record_type()) {
      Panic("handler record type mismatch " + name);
    }
  }
}

// The check comes first, so a stop leaves the installed table as it was. The merge takes the
// payload accessors SetChild collected, the queries are read from the merged table, and the slots
// are planned last because the old pointers went with the old table.
void ExecTypeBase::InitFuncList(MethodTable funcs) {
  CheckHandlers(funcs);
  execFuncList_ = std::move(funcs);
  execFuncList_.Merge(actionFunList_);
  queryMap_ = BuildQueryType("Query_", execFuncList_).types;
  PlanHandlers();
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
  // Tested here rather than through child(), so an unbound type yields an error and no stop.
  if (child_ == nullptr) return {nullptr, config::ErrActionNotSupport};
  std::unique_ptr<Message> payload = child_->GetPayload();
  if (payload == nullptr) return {nullptr, config::ErrActionNotSupport};
  // On failure the half-filled record is dropped and the caller gets null with the codec's error.
  if (Error err = codec::Decode(tx.payload(), payload.get()))
    return {nullptr, err};
  return {std::move(payload), nullptr};
}

PayloadValue ExecTypeBase::DecodePayloadValue(const pb::Transaction& tx) const {
  if (child_ == nullptr) return {"", nullptr, config::ErrActionNotSupport};
  if (TypedRoad()) return DecodeTyped(tx);
  // The call goes through the child, so a type that overrides DecodePayload has its own decoding
  // used here.
  auto [payload, err] = child_->DecodePayload(tx);
  if (err) {
    config::TLog().Error("DecodePayload", "err", err, "exec", tx.execer());
    return {"", nullptr, err};
  }
  // An override may return null without an error; that is turned into one, since the plan needs a
  // record to read.
  if (payload == nullptr) return {"", nullptr, config::ErrDecode};
  ActionValue av = actionPlan_.Get(*payload, child_->GetFuncMap());
  if (av.err) return {"", nullptr, av.err};
  const TypeMap& types = child_->GetTypeMap();
  // The set member and the action number must name the same action. With Deposit listed as 1, a
  // payload holding a deposit but carrying 2 is refused.
  if (auto it = types.find(av.name); it != types.end() && it->second == av.ty) {
    // av.value points into the payload, so ownership of the whole payload moves into the result
    // along with it.
    return {std::move(av.name), ActionRecord(std::move(payload), av.value),
            nullptr, av.member};
  }
  config::TLog().Error("GetTypeMap is not ok");
  return {"", nullptr, config::ErrActionNotSupport};
}

// The same steps with this type's own DecodePayload (a new record of the
// access's class, decoded by the codec) and its own accessor table, the
// record taken from the access's pool.
ExecTypeBase::TypedAction ExecTypeBase::ReadTypedAction(
    const pb::Transaction& tx) const {
  TypedAction a;
  // The deleter hands the record back to the pool, which covers the early returns below as well.
  a.payload = std::unique_ptr<Message, PayloadRelease>(access_->take(),
                                                       {access_->give});
  if (Error err = codec::Decode(tx.payload(), a.payload.get())) {
    config::TLog().Error("DecodePayload", "err", err, "exec", tx.execer());
    a.err = std::move(err);
    return a;
  }
  int32_t ty = 0;
  if (!actionPlan_.ReadTyped(*a.payload, &a.member, &ty, &a.value)) {
    a.err = config::ErrDecode;
    return a;
  }
  const TypeMap& types = child_->GetTypeMap();
  const auto member = static_cast<size_t>(a.member);
  bool known = false;
  // Comparing addresses tells whether the child still answers the map seen at binding. If so the
  // cached number is enough; another map is searched by name.
  if (&types == memberTyOf_) {
    const std::optional<int32_t>& want = memberTy_[member];
    known = want.has_value() && *want == ty;
  } else if (auto it = types.find(actionPlan_.action(member));
             it != types.end()) {
    known = it->second == ty;
  }
  if (!known) {
    config::TLog().Error("GetTypeMap is not ok");
    a.err = config::ErrActionNotSupport;
  }
  return a;
}

PayloadValue ExecTypeBase::DecodeTyped(const pb::Transaction& tx) const {
  // One answer, filled in place.
  PayloadValue pv;
  TypedAction a = ReadTypedAction(tx);
  if (a.err) {
    pv.err = std::move(a.err);
    return pv;
  }
  pv.name = actionPlan_.action(static_cast<size_t>(a.member));
  // Moving the pointer leaves the record where it is, so a.value still points to its member.
  pv.value = ActionRecord(PayloadPtr(std::move(a.payload)), a.value);
  pv.member = a.member;
  return pv;
}

ActionCall ExecTypeBase::DecodeHandler(const pb::Transaction& tx,
                                       const MethodTable& funcs,
                                       std::string_view prefix) const {
  ActionCall call;
  // The planned handlers of this type's own table, by the member the plan
  // read: the entry FindHandler gives for the name the plan gives.
  if (child_ != nullptr && TypedRoad() && &funcs == &execFuncList_ &&
      handlersOf_ == &execFuncList_) {
    for (size_t p = 0; p < std::size(kHandlerPrefixes); p++) {
      if (prefix != kHandlerPrefixes[p]) continue;
      // Decoding waits until the prefix is known to be planned. Any other prefix falls through to
      // the general road, so a payload is decoded once either way.
      TypedAction a = ReadTypedAction(tx);
      if (a.err) {
        call.err = std::move(a.err);
        return call;
      }
      // This is null when the action has no handler; call.err stays unset, so callers have to test
      // the method too.
      call.method = handlers_[p][static_cast<size_t>(a.member)];
      call.value = ActionRecord(PayloadPtr(std::move(a.payload)), a.value);
      return call;
    }
  }
  PayloadValue pv = DecodePayloadValue(tx);
  if (pv.err) {
    call.err = std::move(pv.err);
    return call;
  }
  call.method = FindHandler(funcs, prefix, pv);
  call.value = std::move(pv.value);
  return call;
}

// Names the action by its number alone and never looks at the set member, so it can answer where
// DecodePayloadValue refuses.
std::string ExecTypeBase::ActionName(const pb::Transaction& tx) const {
  const ExecutorType& c = child();
  auto [payload, err] = c.DecodePayload(tx);
  if (err || payload == nullptr) return "unknown-err";
  int32_t ty = 0;
  if (GetTy(*payload, &ty)) {
    // Should two actions share a number, the first in the map's order gives the name.
    for (const auto& [name, number] : c.GetTypeMap()) {
      if (number == ty) return LowerFirst(name);
    }
  }
  return "unknown";
}

// An action without an amount gives 0 and no error; an error means that the payload gave no
// action.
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
  // This is the free function of the namespace, not the member above. It fails softly: on an error
  // there the caller gets an empty list and no error.
  auto [amount, err] = types::Amount(tx);
  if (err) return {{}, nullptr};
  std::vector<pb::Asset> assets(1);
  assets[0].set_exec(tx.execer());
  assets[0].set_symbol(cointoken);
  assets[0].set_amount(amount);
  return {std::move(assets), nullptr};
}

// On a parallel chain the receiver inside a transfer action counts. A payload that does not
// decode, or any other action, falls back to the transaction's own field.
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
  // A query listed without a record type is answered like an unknown one.
  if (it == queryMap_.end() || it->second == nullptr) {
    return {nullptr, config::ErrActionNotSupport};
  }
  std::unique_ptr<Message> param(it->second->New());
  // An absent text is parsed as "null", whereas an empty one is handed to the parser as it stands.
  if (Error err = jsonpb::Unmarshal(json.value_or("null"), param.get())) {
    return {nullptr, err};
  }
  return {std::move(param), nullptr};
}

Result<std::string> ExecTypeBase::QueryToJSON(std::string_view query,
                                              const Message* record) const {
  // The name is merely checked for being known; it has no say in how the record is rendered.
  if (queryMap_.find(query) == queryMap_.end()) {
    return {"", config::ErrActionNotSupport};
  }
  return PBToJSON(record);
}

}  // namespace quarnel::types
