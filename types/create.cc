// The executor-type base: transactions from action names and records.
#include <google/protobuf/message.h>

#include "base/stop.h"
#include "types/codec/codec.h"
#include "types/exec_name.h"
#include "types/executor.h"
#include "types/jsonpb/jsonpb.h"

namespace quarnel::types {

using google::protobuf::Reflection;

namespace {

// Stands in for an empty action in Create alone; CreateTx passes an empty name on and fails.
constexpr std::string_view kDefaultAction = "Default_Process";

// The payload's oneof that the generated code calls Value.
const OneofDescriptor* ValueOneof(const Descriptor* d) {
  // The real oneofs leave out the synthetic ones that protobuf adds for proto3 optional fields.
  // The first whose camel-case name is "Value" wins.
  for (int i = 0; i < d->real_oneof_decl_count(); i++) {
    if (CamelCase(d->oneof_decl(i)->name()) == "Value") return d->oneof_decl(i);
  }
  return nullptr;
}

// The payload's field that the generated code calls Ty.
const FieldDescriptor* TyField(const Descriptor* d) {
  for (int i = 0; i < d->field_count(); i++) {
    if (CamelCase(d->field(i)->name()) == "Ty") return d->field(i);
  }
  return nullptr;
}

}  // namespace

// Looks for a creator method first, then checks the action table, then requires the record's
// descriptor to be the one listed for the action. An unknown name gives ErrActionNotSupport, a
// null or wrongly typed record ErrInvalidParam.
Result<std::unique_ptr<pb::Transaction>> ExecTypeBase::Create(
    std::string_view action, const Message* record) const {
  if (record == nullptr) return {nullptr, config::ErrInvalidParam};
  std::string name =
      action.empty() ? std::string(kDefaultAction) : std::string(action);
  // This lookup comes before the action table and the type check, so a creator can serve a name
  // the table lacks and has to cope with any record type.
  if (const Method* m = rpclist_.Find("RPC_" + name)) {
    return CallRPC(*m, name, *record);
  }
  const TypeMap& types = child().GetTypeMap();
  if (types.find(name) == types.end()) {
    config::TLog().Error(name + " ErrActionNotSupport");
    return {nullptr, config::ErrActionNotSupport};
  }
  // The value table holds two kinds of key: the bare action name for the record type, used here
  // and in GetAction, and "Value_" plus the name for the oneof wrapper, used in Wrap.
  auto it = actionListValueType_.find(name);
  if (it != actionListValueType_.end() && it->second.IsRecord() &&
      it->second.descriptor() == record->GetDescriptor()) {
    return ExecTypeBase::CreateTransaction(name, record);
  }
  return {nullptr, config::ErrInvalidParam};
}

Result<std::unique_ptr<pb::Transaction>> ExecTypeBase::CallRPC(
    const Method& m, std::string_view action, const Message& record) const {
  auto [tx, err] = m.CallRPC(*child_, action, record);
  // A creator that returns neither a transaction nor an error counts as not supporting the action,
  // so callers never get a null transaction with a null error. Returning both is passed on
  // unchanged.
  if (tx == nullptr && !err) return {nullptr, config::ErrActionNotSupport};
  return {std::move(tx), err};
}

Result<std::unique_ptr<pb::Transaction>> ExecTypeBase::CreateTransaction(
    std::string_view action, const Message* record) const {
  // A Stop thrown anywhere in Wrap becomes ErrActionNotSupport here, so callers need to check only
  // the result.
  try {
    return Wrap(action, record);
  } catch (const Stop&) {
    return {nullptr, config::ErrActionNotSupport};
  }
}

// Runs every check on descriptors and tables before it changes the payload. The order decides
// which failures are logged: a record of the wrong type returns silently even if the payload is
// null as well.
Result<std::unique_ptr<pb::Transaction>> ExecTypeBase::Wrap(
    std::string_view action, const Message* record) const {
  const ExecutorType& c = child();
  // For failures in the shape of the payload or its member. The tests compare the messages and key
  // names as spelled here.
  auto logFail = [&](std::string_view msg) {
    config::TLog().Error(msg, "exectutor", c.GetName(), "action", action);
    return Result<std::unique_ptr<pb::Transaction>>{
        nullptr, config::ErrActionNotSupport};
  };

  std::unique_ptr<Message> payload = c.GetPayload();
  auto vt = actionListValueType_.find("Value_" + std::string(action));
  if (vt == actionListValueType_.end())
    return {nullptr, config::ErrActionNotSupport};
  if (vt->second.kind() != ValueType::Kind::kWrapper) {
    return logFail("CreateTransaction vn not struct kind");
  }
  const FieldDescriptor* member = vt->second.member();
  if (CamelCase(member->name()) != action) {
    return logFail("CreateTransaction vn filed can't set");
  }
  // The record must be of the member's type, as a typed field would take.
  if (record == nullptr ||
      member->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE ||
      member->message_type() != record->GetDescriptor()) {
    return {nullptr, config::ErrActionNotSupport};
  }

  // No payload record to set the member into.
  if (payload == nullptr) {
    return logFail("CreateTransaction value2 not struct kind");
  }
  const Descriptor* d = payload->GetDescriptor();
  const OneofDescriptor* value = ValueOneof(d);
  if (value == nullptr)
    return logFail("CreateTransaction value filed can't set");
  // Also proves that the member is a field of this payload's own type, which the reflection calls
  // below require.
  if (member->containing_oneof() != value) {
    return {nullptr, config::ErrActionNotSupport};
  }
  const FieldDescriptor* ty = TyField(d);
  if (ty == nullptr) return logFail("CreateTransaction ty filed can't set");
  // Protobuf reflection aborts the process when a setter does not match the field's type or the
  // field is repeated, so other shapes must be refused before the setters run.
  if (ty->is_repeated() || (ty->cpp_type() != FieldDescriptor::CPPTYPE_INT32 &&
                            ty->cpp_type() != FieldDescriptor::CPPTYPE_INT64)) {
    return {nullptr, config::ErrActionNotSupport};
  }
  const TypeMap& types = c.GetTypeMap();
  auto number = types.find(action);
  if (number == types.end()) return {nullptr, config::ErrActionNotSupport};

  const Reflection* r = payload->GetReflection();
  // Copies the record, so the caller keeps its own. Setting the member also selects it in the
  // oneof.
  r->MutableMessage(payload.get(), member)->CopyFrom(*record);
  if (ty->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
    r->SetInt32(payload.get(), ty, number->second);
  } else {
    r->SetInt64(payload.get(), ty, number->second);
  }
  auto [bytes, err] = codec::Encode(*payload);
  // The encoder's own error is dropped; callers see the same error as for an unknown action.
  if (err) return {nullptr, config::ErrActionNotSupport};
  auto tx = std::make_unique<pb::Transaction>();
  tx->set_payload(std::move(bytes));
  return {std::move(tx), nullptr};
}

// Builds an empty record for the action, fills it from the JSON and wraps it. Creator methods are
// not asked, unlike in Create.
Result<std::unique_ptr<pb::Transaction>> ExecTypeBase::CreateTx(
    std::string_view action, std::optional<std::string_view> json) const {
  auto [record, err] = ExecTypeBase::GetAction(action);
  if (err) return {nullptr, err};
  // Absent JSON is read as "null", which leaves the record empty. A parse error is returned as it
  // is, not turned into ErrActionNotSupport.
  if (Error e = jsonpb::Unmarshal(json.value_or("null"), record.get())) {
    config::TLog().Error(std::string(action) + " jsontopb  error");
    return {nullptr, e};
  }
  return ExecTypeBase::CreateTransaction(action, record.get());
}

Result<std::unique_ptr<Message>> ExecTypeBase::GetAction(
    std::string_view action) const {
  // The action table is asked first, so a wrapper key such as "Value_Note" is refused although the
  // value table may hold it.
  const TypeMap& types = child().GetTypeMap();
  if (types.find(action) == types.end()) {
    config::TLog().Error(std::string(action) + " ErrActionNotSupport");
    return {nullptr, config::ErrActionNotSupport};
  }
  auto it = actionListValueType_.find(action);
  if (it != actionListValueType_.end() && it->second.IsRecord()) {
    // Each call makes a new record that the caller owns.
    return {it->second.NewRecord(), nullptr};
  }
  config::TLog().Error(std::string(action) + " tyvalue is not Message");
  return {nullptr, config::ErrActionNotSupport};
}

// Picks one of three actions: the withdraw flag wins over everything, then a non-empty executor
// name means TransferToExec, and the rest is a plain Transfer. The name is checked before the
// amount, so a request with both wrong reports the name.
Result<std::unique_ptr<pb::Transaction>> ExecTypeBase::AssertCreate(
    const pb::CreateTx& req) const {
  const std::string& execName = req.execname();
  // Passing the name twice makes the match between name and executor hold trivially, which leaves
  // the length, the forbidden characters and the user or allowed-list test.
  if (!execName.empty() && !IsAllowExecName(execName, execName)) {
    config::TLog().Error("CreateTx", "Error", config::ErrExecNameNotMatch);
    return {nullptr, config::ErrExecNameNotMatch};
  }
  // Zero passes; only negative amounts are refused.
  if (req.amount() < 0) return {nullptr, config::ErrAmount};
  if (req.iswithdraw()) {
    pb::AssetsWithdraw v;
    v.set_cointoken(req.tokensymbol());
    v.set_amount(req.amount());
    v.set_note(req.note());
    v.set_execname(execName);
    v.set_to(req.to());
    // Goes through child(), so a contract type that overrides CreateTransaction gets the call.
    return child().CreateTransaction("Withdraw", &v);
  }
  if (!execName.empty()) {
    pb::AssetsTransferToExec v;
    v.set_cointoken(req.tokensymbol());
    v.set_amount(req.amount());
    v.set_note(req.note());
    v.set_execname(execName);
    v.set_to(req.to());
    return child().CreateTransaction("TransferToExec", &v);
  }
  pb::AssetsTransfer v;
  v.set_cointoken(req.tokensymbol());
  v.set_amount(req.amount());
  v.set_note(req.note());
  v.set_to(req.to());
  return child().CreateTransaction("Transfer", &v);
}

}  // namespace quarnel::types
