/*
 * Builds tables of named methods over protobuf records and uses them to find which action a
 * payload carries. A Method pairs a name with a handler function or with a field or oneof
 * descriptor, and calling it as the wrong kind panics. GetActionValue goes from the oneof's set
 * member to its name, then to the accessor of that name and its sub-record. ActionPlan works out
 * those steps once for a generated record type, and its Get goes back to GetActionValue for other
 * payloads or tables. Prototypes, descriptors and records are held by plain pointer, so they must
 * outlive whatever refers to them.
 */
#include "types/reflect.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <typeinfo>
#include <unordered_map>

#include "types/config/errors.h"

namespace quarnel::types {

using google::protobuf::Reflection;

namespace {

const char* KindName(Method::Kind k) {
  switch (k) {
    case Method::Kind::kExec:
      return "Exec";
    case Method::Kind::kLocal:
      return "local step";
    case Method::Kind::kQuery:
      return "Query";
    case Method::Kind::kRPC:
      return "RPC";
    case Method::Kind::kGetter:
    case Method::Kind::kOneofGetter:
      return "accessor";
    case Method::Kind::kPlain:
      break;
  }
  return "plain";
}

// Stops a call made on the wrong kind of method. The message names the method and the kind the
// caller wanted, not the kind it has.
[[noreturn]] void NotA(const Method& m, Method::Kind want) {
  Panicf("{}: not a {} handler", m.name(), KindName(want));
}

}  // namespace

// ---- Method ----

Method Method::Plain(std::string name) {
  Method m;
  m.name_ = std::move(name);
  return m;
}

Method Method::Getter(std::string name, const FieldDescriptor* field) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kGetter;
  m.field_ = field;
  return m;
}

Method Method::OneofGetter(std::string name, const OneofDescriptor* oneof) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kOneofGetter;
  m.oneof_ = oneof;
  return m;
}

Method Method::Exec(std::string name, const Descriptor* record, ExecFn fn) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kExec;
  m.record_ = record;
  m.exec_ = std::move(fn);
  return m;
}

Method Method::Local(std::string name, const Descriptor* record, LocalFn fn) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kLocal;
  m.record_ = record;
  m.local_ = std::move(fn);
  return m;
}

Method Method::Query(std::string name, const Message* param, QueryFn fn) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kQuery;
  m.param_ = param;
  // The record type follows from the parameter prototype. A null prototype is accepted here and
  // leaves it null, but BuildQueryType later passes over such a method.
  m.record_ = param != nullptr ? param->GetDescriptor() : nullptr;
  m.query_ = std::move(fn);
  return m;
}

Method Method::RPC(std::string name, RPCFn fn) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kRPC;
  m.rpc_ = std::move(fn);
  return m;
}

Result<std::unique_ptr<pb::Receipt>> Method::CallExecFn(
    MethodReceiver& receiver, const Message& record, const pb::Transaction& tx,
    int index) const {
  // An empty function is treated like a wrong kind, so the panic names this method instead of an
  // empty std::function throwing bad_function_call. The other Call methods do the same.
  if (kind_ != Kind::kExec || !exec_) NotA(*this, Kind::kExec);
  return exec_(receiver, record, tx, index);
}

Result<std::unique_ptr<pb::LocalDBSet>> Method::CallLocalFn(
    MethodReceiver& receiver, const Message& record, const pb::Transaction& tx,
    const pb::ReceiptData* receipt, int index) const {
  if (kind_ != Kind::kLocal || !local_) NotA(*this, Kind::kLocal);
  return local_(receiver, record, tx, receipt, index);
}

Result<std::unique_ptr<Message>> Method::CallQuery(MethodReceiver& receiver,
                                                   const Message& param) const {
  if (kind_ != Kind::kQuery || !query_) NotA(*this, Kind::kQuery);
  return query_(receiver, param);
}

Result<std::unique_ptr<pb::Transaction>> Method::CallRPC(
    MethodReceiver& receiver, std::string_view action,
    const Message& record) const {
  if (kind_ != Kind::kRPC || !rpc_) NotA(*this, Kind::kRPC);
  return rpc_(receiver, action, record);
}

// Returns a pointer into rec, not a copy, so it is valid only while rec lives and the field is not
// changed. Null means that the field is unset, repeated or not a sub-record; a rec of another type
// panics instead.
const Message* Method::GetRecord(const Message& rec) const {
  if (kind_ != Kind::kGetter) NotA(*this, Kind::kGetter);
  const FieldDescriptor* f = field_;
  // Reflection may be used only with fields of the record's own descriptor, so this comes before
  // any access. Descriptors are compared by address: the same schema loaded into another pool
  // counts as a different type.
  if (f->containing_type() != rec.GetDescriptor()) {
    Panicf("{}: called on a {}", name_, rec.GetDescriptor()->full_name());
  }
  if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_repeated()) {
    return nullptr;
  }
  const Reflection* r = rec.GetReflection();
  // GetMessage on an unset field would return the type's default instance, which a caller could
  // not tell from a sub-record that is present.
  if (!r->HasField(rec, f)) return nullptr;
  return &r->GetMessage(rec, f);
}

const FieldDescriptor* Method::GetSetMember(const Message& rec) const {
  if (kind_ != Kind::kOneofGetter) NotA(*this, Kind::kOneofGetter);
  if (oneof_->containing_type() != rec.GetDescriptor()) {
    Panicf("{}: called on a {}", name_, rec.GetDescriptor()->full_name());
  }
  // Null when no member of the oneof is set.
  return rec.GetReflection()->GetOneofFieldDescriptor(rec, oneof_);
}

// ---- MethodTable ----

const Method* MethodTable::Find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

void MethodTable::Add(Method m) {
  // The name is copied out first because m is moved from in the next statement, and the panic
  // message still needs it.
  std::string name = m.name();
  auto [it, inserted] = methods_.try_emplace(name, std::move(m));
  if (!inserted) Panicf("duplicate method {}", name);
}

// Replaces an entry of the same name without complaint, where Add panics.
void MethodTable::Set(Method m) {
  std::string name = m.name();
  methods_.insert_or_assign(std::move(name), std::move(m));
}

void MethodTable::Merge(const MethodTable& other) {
  // On a clash the entry from other wins, so the order of successive merges matters.
  for (const auto& [name, m] : other.methods_)
    methods_.insert_or_assign(name, m);
}

std::vector<std::string> MethodTable::Names() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, m] : methods_) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- ValueType ----

ValueType ValueType::Record(const Message* prototype) {
  ValueType t;
  // A null prototype gives the default-constructed type instead of a record type, so the kRecord
  // branches elsewhere can use prototype_ unchecked. Field does the same for a null descriptor.
  if (prototype == nullptr) return t;
  t.kind_ = Kind::kRecord;
  t.prototype_ = prototype;
  return t;
}

ValueType ValueType::Field(Kind kind, const FieldDescriptor* f) {
  ValueType t;
  if (f == nullptr) return t;
  t.kind_ = kind;
  t.member_ = f;
  return t;
}

ValueType ValueType::Wrapper(const FieldDescriptor* member) {
  return Field(Kind::kWrapper, member);
}

ValueType ValueType::Scalar(const FieldDescriptor* field) {
  return Field(Kind::kScalar, field);
}

// For a wrapper this is the record that contains the oneof, not the type of the member. Scalars
// and the empty type have none.
const Descriptor* ValueType::descriptor() const {
  switch (kind_) {
    case Kind::kRecord:
      return prototype_->GetDescriptor();
    case Kind::kWrapper:
      return member_->containing_type();
    default:
      return nullptr;
  }
}

std::unique_ptr<Message> ValueType::NewRecord() const {
  if (kind_ != Kind::kRecord) return nullptr;
  return std::unique_ptr<Message>(prototype_->New());
}

std::string ValueType::Name() const {
  switch (kind_) {
    case Kind::kRecord:
      return prototype_->GetDescriptor()->full_name();
    case Kind::kWrapper: {
      const std::string& pkg = member_->containing_type()->file()->package();
      // A wrapper is named by package, containing record and member: member Inner of record Outer
      // in package p gives "p.Outer_Inner", and without a package "Outer_Inner".
      std::string name = OneofWrapperName(member_);
      return pkg.empty() ? name : pkg + "." + name;
    }
    case Kind::kScalar:
      if (member_->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
        return member_->enum_type()->full_name();
      }
      return member_->cpp_type_name();
    case Kind::kNone:
      break;
  }
  return "<nil>";
}

bool operator==(const ValueType& a, const ValueType& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case ValueType::Kind::kRecord:
      // Compared by descriptor, so two different prototype objects of one record type are equal.
      return a.prototype_->GetDescriptor() == b.prototype_->GetDescriptor();
    case ValueType::Kind::kWrapper:
      return a.member_ == b.member_;
    case ValueType::Kind::kScalar:
      // Types of values, not of fields: two int64 members share one type.
      return a.member_->cpp_type() == b.member_->cpp_type() &&
             a.member_->enum_type() == b.member_->enum_type();
    case ValueType::Kind::kNone:
      return true;
  }
  return false;
}

// ---- Names ----

std::string GeneratedName(const Descriptor* d) {
  std::string name = CamelCase(d->name());
  // Walks outwards and puts each enclosing record in front, so C nested in B nested in A becomes
  // "A_B_C".
  for (const Descriptor* outer = d->containing_type(); outer != nullptr;
       outer = outer->containing_type()) {
    name = CamelCase(outer->name()) + "_" + name;
  }
  return name;
}

std::string OneofWrapperName(const FieldDescriptor* member) {
  return GeneratedName(member->containing_type()) + "_" +
         CamelCase(member->name());
}

// ---- Tables ----

MethodTable ListMethod(const Message& record) {
  // Entries go in with Set, not Add: two schema names that camel-case alike give the same accessor
  // name, and the later one then replaces the earlier instead of panicking. Oneofs come last and
  // so win over fields.
  MethodTable t;
  for (const char* name : {"Reset", "String", "ProtoMessage", "Descriptor"}) {
    t.Set(Method::Plain(name));
  }
  const Descriptor* d = record.GetDescriptor();
  for (int i = 0; i < d->field_count(); i++) {
    const FieldDescriptor* f = d->field(i);
    t.Set(Method::Getter("Get" + CamelCase(f->name()), f));
  }
  // The real count leaves out the synthetic oneofs that protobuf makes for proto3 optional fields.
  // Those come after the real ones, so indexing from 0 is right.
  for (int i = 0; i < d->real_oneof_decl_count(); i++) {
    const OneofDescriptor* o = d->oneof_decl(i);
    t.Set(Method::OneofGetter("Get" + CamelCase(o->name()), o));
  }
  return t;
}

MethodTable ListMethod(const MethodReceiver& object) {
  MethodTable t;
  object.ListMethods(t);
  return t;
}

// Collects the query methods whose names start with prefix, filed under the rest of the name: with
// prefix "Query_", "Query_Balance" becomes "Balance". Both result tables use the same key, so a
// parameter prototype and its function are found by one name.
QueryTypes BuildQueryType(std::string_view prefix, const MethodTable& methods) {
  QueryTypes q;
  for (const auto& [name, m] : methods) {
    if (!name.starts_with(prefix)) continue;
    if (m.kind() != Method::Kind::kQuery || m.param_prototype() == nullptr) {
      continue;
    }
    std::string key = name.substr(prefix.size());
    // This must come before the next statement, which moves key away.
    q.types[key] = m.param_prototype();
    q.funcs.Set(m.WithName(std::move(key)));
  }
  return q;
}

Result<std::unique_ptr<Message>> CallQueryFunc(MethodReceiver& receiver,
                                               const Method& method,
                                               const Message& param) {
  // A method of another kind is reported as an error here, where CallQuery would panic.
  if (method.kind() != Method::Kind::kQuery)
    return {nullptr, config::ErrMethodNotFound};
  auto [reply, err] = method.CallQuery(receiver, param);
  // A handler that gives neither a reply nor an error is turned into an error, so a caller that
  // sees no error has a reply.
  if (reply == nullptr && !err) return {nullptr, config::ErrActionNotSupport};
  return {std::move(reply), err};
}

// ---- Payload accessors ----

namespace {

// Descriptors of generated records live as long as the process; those of
// other pools may be freed and their addresses reused, so only the former
// are remembered.
bool Immortal(const google::protobuf::FileDescriptor* f) {
  return f->pool() == google::protobuf::DescriptorPool::generated_pool();
}

// Takes the first match in declaration order. An enumeration field does not match, since its C++
// type is not CPPTYPE_INT32.
const FieldDescriptor* FindTyField(const Descriptor* d) {
  for (int i = 0; i < d->field_count(); i++) {
    const FieldDescriptor* f = d->field(i);
    if (!f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_INT32 &&
        CamelCase(f->name()) == "Ty") {
      return f;
    }
  }
  return nullptr;
}

// The int32 field whose accessor is GetTy, or null. Every transaction's
// dispatch asks this of its payload, so each thread keeps what it found.
const FieldDescriptor* TyField(const Descriptor* d) {
  if (!Immortal(d->file())) return FindTyField(d);
  // One map per thread needs no lock. A null answer is stored too, so a type without the field is
  // searched once per thread.
  thread_local std::unordered_map<const Descriptor*, const FieldDescriptor*>
      found;
  if (auto it = found.find(d); it != found.end()) return it->second;
  return found.emplace(d, FindTyField(d)).first->second;
}

std::string FindMemberAction(const FieldDescriptor* member) {
  std::string wrapper = OneofWrapperName(member);
  // Only the part after the last underscore counts, so a wrapper "Outer_Foo_1" gives "1". A
  // wrapper that ends in an underscore gives "", which callers treat as having no action.
  size_t cut = wrapper.rfind('_');
  return cut == std::string::npos ? "" : wrapper.substr(cut + 1);
}

// The action name of a oneof member: its wrapper's name after the last "_",
// or "" when there is none; kept per thread like TyField.
std::string MemberAction(const FieldDescriptor* member) {
  if (!Immortal(member->file())) return FindMemberAction(member);
  thread_local std::unordered_map<const FieldDescriptor*, std::string> found;
  if (auto it = found.find(member); it != found.end()) return it->second;
  return found.emplace(member, FindMemberAction(member)).first->second;
}

}  // namespace

bool GetTy(const Message& payload, int32_t* ty) {
  const FieldDescriptor* f = TyField(payload.GetDescriptor());
  // *ty is left untouched when the record has no such field. An unset field still counts as found
  // and reads as its default.
  if (f == nullptr) return false;
  *ty = payload.GetReflection()->GetInt32(payload, f);
  return true;
}

// Looks for a singular int64 field whose camel-cased name is "Amount"; like GetTy, it leaves the
// output alone when there is none.
bool GetAmount(const Message& record, int64_t* amount) {
  const Descriptor* d = record.GetDescriptor();
  for (int i = 0; i < d->field_count(); i++) {
    const FieldDescriptor* f = d->field(i);
    if (f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_INT64 ||
        CamelCase(f->name()) != "Amount") {
      continue;
    }
    *amount = record.GetReflection()->GetInt64(record, f);
    return true;
  }
  return false;
}

ActionValue GetActionValue(const Message& payload, const MethodTable& funcs) {
  ActionValue fail;
  fail.err = config::ErrDecode;
  try {
    int32_t ty = 0;
    // The result is ignored on purpose of the flow: a payload without the field keeps ty at 0 and
    // can still have an action.
    GetTy(payload, &ty);
    const Method* get_value = funcs.Find("GetValue");
    if (get_value == nullptr ||
        get_value->kind() != Method::Kind::kOneofGetter) {
      return fail;
    }
    const FieldDescriptor* member = get_value->GetSetMember(payload);
    if (member == nullptr) return fail;
    std::string name = MemberAction(member);
    if (name.empty()) return fail;
    // The accessor is looked up by the cut name, not by the member itself. Set member Transfer
    // leads to "GetTransfer", but a member whose name was cut may lead to the accessor of another
    // field, or to none.
    const Method* get = funcs.Find("Get" + name);
    if (get == nullptr || get->kind() != Method::Kind::kGetter) return fail;
    const Message* value = get->GetRecord(payload);
    if (value == nullptr) return fail;
    // value points into payload and is not owned by the result. The member index is -1 because
    // this path does not work it out.
    return {std::move(name), ty, value, nullptr, -1};
  } catch (const Stop&) {
    // An accessor of another record's table: the same failure.
    return fail;
  }
}

ActionPlan::ActionPlan(const Message& prototype, const MethodTable& funcs,
                       const PayloadAccess* access) {
  const Descriptor* d = prototype.GetDescriptor();
  // A generated class stands for one record type, so a payload's class is
  // enough to know its descriptor and reflection; other records (dynamic
  // ones share one class) go the way by name.
  if (!Immortal(d->file())) return;
  const Message* generated =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  if (generated == nullptr || typeid(*generated) != typeid(prototype)) return;
  // Once type_ is set, Get answers from the plan. If the constructor returns early below, oneof_
  // stays null and Get reports ErrDecode, as GetActionValue would for the same table. The address
  // of funcs is kept, so the table must outlive the plan and must not change, or the stored
  // answers go stale.
  type_ = &typeid(prototype);
  funcs_ = &funcs;
  reflection_ = prototype.GetReflection();
  ty_ = FindTyField(d);

  // The same steps as GetActionValue, each answer kept: an accessor of
  // another record, which would stop there, leaves its entry unset.
  const Method* get_value = funcs.Find("GetValue");
  if (get_value == nullptr || get_value->kind() != Method::Kind::kOneofGetter ||
      get_value->oneof()->containing_type() != d) {
    return;
  }
  oneof_ = get_value->oneof();
  // members_[i] stands for the member with index i in the oneof, and Get relies on that order. A
  // member that cannot give a record therefore keeps its slot, with record unset, instead of being
  // left out.
  members_.resize(oneof_->field_count());
  for (int i = 0; i < oneof_->field_count(); i++) {
    Member& m = members_[i];
    m.field = oneof_->field(i);
    m.name = FindMemberAction(m.field);
    if (m.name.empty()) continue;
    const Method* get = funcs.Find("Get" + m.name);
    if (get == nullptr || get->kind() != Method::Kind::kGetter) continue;
    const FieldDescriptor* f = get->field();
    if (f->containing_type() != d ||
        f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_repeated()) {
      continue;
    }
    // May differ from m.field when the cut name led to another field's accessor; FromMember then
    // checks that this field is present.
    m.record = f;
  }
  PlanTyped(prototype, access);
}

void ActionPlan::PlanTyped(const Message& prototype,
                           const PayloadAccess* access) {
  // access_ is assigned at the very end, so any return before that leaves it unset while the plan
  // made by the constructor still serves Get.
  if (access == nullptr || access->type == nullptr ||
      *access->type != typeid(prototype) || access->take == nullptr ||
      access->give == nullptr || access->value_case == nullptr ||
      oneof_->name() != "value") {
    return;
  }
  // Get reads the int32 field whose accessor is GetTy, which a generated
  // class names ty() when the field is "ty".
  typedTy_ = ty_ != nullptr && ty_->name() == "ty";
  if (typedTy_ && access->ty == nullptr) return;
  // Each getter is matched to the member record it reads, on a record
  // with that member set.
  std::unique_ptr<Message> probe(prototype.New());
  for (Member& m : members_) {
    if (m.record == nullptr || m.record != m.field) continue;
    // Setting one member clears the one set before it. A getter for an unset member returns a
    // default instance, so an address equal to want identifies the getter that reads this record.
    const Message* want = reflection_->MutableMessage(probe.get(), m.record);
    for (size_t g = 0; g < access->getter_count; g++) {
      if (&access->getters[g](*probe) == want) m.getter = access->getters[g];
    }
  }
  // Field numbers go up to 2^29; the table by number is kept for the small
  // ones that contracts use, and a plan with larger ones is not typed.
  int most = 0;
  for (const Member& m : members_) most = std::max(most, m.field->number());
  // Getters matched above stay in members_ even on this return, and FromMember goes on using them.
  if (most > 4096) return;
  // The extra slot lets a field number serve directly as the index, and -1 marks numbers that
  // belong to no member. Members numbered 1, 2 and 5 give -1, 0, 1, -1, -1, 2.
  byNumber_.assign(static_cast<size_t>(most) + 1, -1);
  for (size_t i = 0; i < members_.size(); i++) {
    byNumber_[static_cast<size_t>(members_[i].field->number())] =
        static_cast<int>(i);
  }
  access_ = access;
}

ActionValue ActionPlan::Get(const Message& payload,
                            const MethodTable& funcs) const {
  // The plan holds for one class and one table object. The table is compared by address, so even
  // an equal copy takes the slower way by name.
  if (type_ == nullptr || &funcs != funcs_ || typeid(payload) != *type_) {
    return GetActionValue(payload, funcs);
  }
  const Member* m = nullptr;
  if (oneof_ != nullptr) {
    if (const FieldDescriptor* set =
            reflection_->GetOneofFieldDescriptor(payload, oneof_)) {
      m = &members_[set->index_in_oneof()];
    }
  }
  // The null ty makes FromMember read the number from the payload by reflection.
  return FromMember(payload, m, nullptr);
}

// Unlike Get, this has no way back to GetActionValue: when ReadTyped returns false, the result
// carries ErrDecode.
ActionValue ActionPlan::GetTyped(const Message& payload) const {
  ActionValue av;
  int member = -1;
  if (!ReadTyped(payload, &member, &av.ty, &av.value)) {
    av.err = config::ErrDecode;
    return av;
  }
  av.name = members_[static_cast<size_t>(member)].name;
  av.member = member;
  return av;
}

// Makes the result for a set member from the plan's entry. m is null when nothing is set, and a
// non-null ty supplies a number already known, which saves reading it again.
ActionValue ActionPlan::FromMember(const Message& payload, const Member* m,
                                   const int32_t* ty) const {
  // The failure is made only when needed: copying an error value costs a
  // shared count.
  const auto fail = [] {
    ActionValue f;
    f.err = config::ErrDecode;
    return f;
  };
  // The set member's own record is there; an accessor of another field
  // has to look.
  if (m == nullptr || m->record == nullptr ||
      (m->record != m->field && !reflection_->HasField(payload, m->record))) {
    return fail();
  }
  // Without a ty field the number is 0, the same as GetActionValue gives.
  int32_t number = ty != nullptr    ? *ty
                   : ty_ == nullptr ? 0
                                    : reflection_->GetInt32(payload, ty_);
  // The matched getter avoids reflection; members without one are read through the field
  // descriptor. Both return a reference into payload.
  const Message* value = m->getter != nullptr
                             ? &m->getter(payload)
                             : &reflection_->GetMessage(payload, m->record);
  return {m->name, number, value, nullptr, m->field->index_in_oneof()};
}

}  // namespace quarnel::types
