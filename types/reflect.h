// Method tables and value types of executor types.
//
// The framework finds a contract's operations by name: "Exec_", "ExecLocal_",
// "ExecDelLocal_" and "Query_" handlers of its driver, "RPC_" creators of its
// executor type, and the accessors of its payload record ("GetValue", "GetTy",
// "Get" and a member name). C++ cannot list member functions at run time, so:
//
//  - a record's accessors are derived from its descriptor (ListMethod of a
//    record): every accessor a generated record offers, answered through
//    protobuf reflection;
//  - a driver or executor type lists its handlers itself (MethodReceiver::
//    ListMethods) with the typed adders of MethodTable, preferably through
//    the QUARNEL_EXEC/... macros, which form the table key and the C++ method
//    name from one token so the two cannot drift apart. The adders deduce the
//    handler's record type; a call with a record of another type, or with a
//    receiver of another class, stops the program like a call of a method
//    with arguments it cannot take.
#ifndef QUARNEL_TYPES_REFLECT_H_
#define QUARNEL_TYPES_REFLECT_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "base/strings.h"
#include "db.pb.h"
#include "transaction.pb.h"
#include "types/proto/pb.h"

namespace quarnel::types {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;

class MethodTable;

// An object whose methods a MethodTable holds and calls: a contract's driver
// or executor type.
class MethodReceiver {
 public:
  virtual ~MethodReceiver() = default;
  // Adds the object's handlers to t. An override calls its base class's
  // ListMethods first, so inherited handlers stay listed.
  virtual void ListMethods(MethodTable& t) const {}
};

// One entry of a method table.
class Method {
 public:
  enum class Kind {
    kPlain,        // an operation listed by name only (Reset, String, ...)
    kGetter,       // "Get" + field: a record's field
    kOneofGetter,  // "Get" + oneof: the member that is set
    kExec,         // "Exec_" + action
    kLocal,        // "ExecLocal_" / "ExecDelLocal_" + action
    kQuery,        // "Query_" + query
    kRPC,          // "RPC_" + action
  };

  using ExecFn = std::function<Result<std::unique_ptr<pb::Receipt>>(
      MethodReceiver&, const Message&, const pb::Transaction&, int)>;
  using LocalFn = std::function<Result<std::unique_ptr<pb::LocalDBSet>>(
      MethodReceiver&, const Message&, const pb::Transaction&,
      const pb::ReceiptData*, int)>;
  using QueryFn = std::function<Result<std::unique_ptr<Message>>(
      MethodReceiver&, const Message&)>;
  using RPCFn = std::function<Result<std::unique_ptr<pb::Transaction>>(
      MethodReceiver&, std::string_view, const Message&)>;

  Method() = default;

  static Method Plain(std::string name);
  static Method Getter(std::string name, const FieldDescriptor* field);
  static Method OneofGetter(std::string name, const OneofDescriptor* oneof);
  // record: the handler's record type; null when it takes any record.
  static Method Exec(std::string name, const Descriptor* record, ExecFn fn);
  static Method Local(std::string name, const Descriptor* record, LocalFn fn);
  // param: a prototype of the parameter record.
  static Method Query(std::string name, const Message* param, QueryFn fn);
  static Method RPC(std::string name, RPCFn fn);
  // Entries of a typed handler fn: a member function of D
  // (Exec_X(const R&, ...)) or a function taking a D& first, called on a
  // receiver of class D with a record of type R (else the program stops, as
  // the adders of MethodTable say). They call fn without a std::function.
  template <class D, class R, class Fn>
  static Method TypedExec(std::string name, Fn fn);
  template <class D, class R, class Fn>
  static Method TypedLocal(std::string name, Fn fn);

  const std::string& name() const { return name_; }
  // A copy filed under another name.
  Method WithName(std::string name) const {
    Method m = *this;
    m.name_ = std::move(name);
    return m;
  }
  Kind kind() const { return kind_; }
  // Exec, Local, Query: the record type taken (null: any record).
  const Descriptor* record_type() const { return record_; }
  // Query: a prototype of the parameter record.
  const Message* param_prototype() const { return param_; }
  // Getter: the field.
  const FieldDescriptor* field() const { return field_; }
  // OneofGetter: the oneof.
  const OneofDescriptor* oneof() const { return oneof_; }

  // Calls of the handler. A call of another kind of entry stops the
  // program with "<name>: not a <kind> handler".
  Result<std::unique_ptr<pb::Receipt>> CallExec(MethodReceiver& receiver,
                                                const Message& record,
                                                const pb::Transaction& tx,
                                                int index) const {
    if (execThunk_ != nullptr) {
      return execThunk_(*this, receiver, record, tx, index);
    }
    return CallExecFn(receiver, record, tx, index);
  }
  Result<std::unique_ptr<pb::LocalDBSet>> CallLocal(
      MethodReceiver& receiver, const Message& record,
      const pb::Transaction& tx, const pb::ReceiptData* receipt,
      int index) const {
    if (localThunk_ != nullptr) {
      return localThunk_(*this, receiver, record, tx, receipt, index);
    }
    return CallLocalFn(receiver, record, tx, receipt, index);
  }
  Result<std::unique_ptr<Message>> CallQuery(MethodReceiver& receiver,
                                             const Message& param) const;
  Result<std::unique_ptr<pb::Transaction>> CallRPC(MethodReceiver& receiver,
                                                   std::string_view action,
                                                   const Message& record) const;

  // Getter of a record field: the sub-record of rec, or null when it is not
  // set (a oneof member that is not the set one is not set). Null for a
  // field that does not hold a record.
  const Message* GetRecord(const Message& rec) const;
  // OneofGetter: the member of rec that is set, or null.
  const FieldDescriptor* GetSetMember(const Message& rec) const;

 private:
  using ExecThunk = Result<std::unique_ptr<pb::Receipt>> (*)(
      const Method&, MethodReceiver&, const Message&, const pb::Transaction&,
      int);
  using LocalThunk = Result<std::unique_ptr<pb::LocalDBSet>> (*)(
      const Method&, MethodReceiver&, const Message&, const pb::Transaction&,
      const pb::ReceiptData*, int);

  Result<std::unique_ptr<pb::Receipt>> CallExecFn(MethodReceiver& receiver,
                                                  const Message& record,
                                                  const pb::Transaction& tx,
                                                  int index) const;
  Result<std::unique_ptr<pb::LocalDBSet>> CallLocalFn(
      MethodReceiver& receiver, const Message& record,
      const pb::Transaction& tx, const pb::ReceiptData* receipt,
      int index) const;

  // The typed handler, kept as its bytes (a member function pointer or a
  // function pointer) for the thunk that knows its type.
  template <class Fn>
  void Keep(Fn fn) {
    static_assert(sizeof(Fn) <= sizeof(fn_) &&
                  std::is_trivially_copyable_v<Fn>);
    std::memcpy(fn_, &fn, sizeof(Fn));
  }
  template <class Fn>
  Fn Kept() const {
    Fn fn;
    std::memcpy(&fn, fn_, sizeof(Fn));
    return fn;
  }
  template <class D, class R, class Fn>
  static Result<std::unique_ptr<pb::Receipt>> ExecThunkOf(
      const Method& self, MethodReceiver& recv, const Message& m,
      const pb::Transaction& tx, int index);
  template <class D, class R, class Fn>
  static Result<std::unique_ptr<pb::LocalDBSet>> LocalThunkOf(
      const Method& self, MethodReceiver& recv, const Message& m,
      const pb::Transaction& tx, const pb::ReceiptData* receipt, int index);

  std::string name_;
  Kind kind_ = Kind::kPlain;
  const Descriptor* record_ = nullptr;
  const Message* param_ = nullptr;
  const FieldDescriptor* field_ = nullptr;
  const OneofDescriptor* oneof_ = nullptr;
  ExecFn exec_;
  LocalFn local_;
  QueryFn query_;
  RPCFn rpc_;
  // Set only in entries of their kind.
  ExecThunk execThunk_ = nullptr;
  LocalThunk localThunk_ = nullptr;
  alignas(void*) unsigned char fn_[2 * sizeof(void*)] = {};
};

namespace internal {

// The receiver as the handler's class; another class stops the program.
template <class D>
D& ReceiverAs(MethodReceiver& r, const std::string& method) {
  // The usual receiver is of the handler's own class: knowing that takes a
  // class comparison, not a search of the class tree.
  if constexpr (requires { static_cast<D*>(&r); }) {
    if (typeid(r) == typeid(D)) return static_cast<D&>(r);
  }
  D* d = dynamic_cast<D*>(&r);
  if (d == nullptr) Panicf("{}: called on an object of another class", method);
  return *d;
}

// The record as the handler's record type; another type stops the program.
template <class R>
const R& RecordAs(const Message& m, const std::string& method) {
  if constexpr (std::is_same_v<R, Message>) {
    return m;
  } else {
    // Generated records are final classes: of R exactly or not an R.
    if constexpr (std::is_final_v<R>) {
      if (typeid(m) == typeid(R)) return static_cast<const R&>(m);
    }
    const R* r = dynamic_cast<const R*>(&m);
    if (r == nullptr) {
      Panicf("{}: record {} where {} is taken", method,
             m.GetDescriptor()->full_name(), R::descriptor()->full_name());
    }
    return *r;
  }
}

template <class R>
const Descriptor* RecordDescriptor() {
  if constexpr (std::is_same_v<R, Message>) {
    return nullptr;
  } else {
    return R::descriptor();
  }
}

// Calls fn, a member function of D or a function taking a D& first.
template <class D, class Fn, class... Args>
decltype(auto) CallOn(D& d, Fn fn, Args&&... args) {
  if constexpr (std::is_member_function_pointer_v<Fn>) {
    return (d.*fn)(std::forward<Args>(args)...);
  } else {
    return fn(d, std::forward<Args>(args)...);
  }
}

}  // namespace internal

template <class D, class R, class Fn>
Method Method::TypedExec(std::string name, Fn fn) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kExec;
  m.record_ = internal::RecordDescriptor<R>();
  m.Keep(fn);
  m.execThunk_ = &ExecThunkOf<D, R, Fn>;
  return m;
}

template <class D, class R, class Fn>
Method Method::TypedLocal(std::string name, Fn fn) {
  Method m;
  m.name_ = std::move(name);
  m.kind_ = Kind::kLocal;
  m.record_ = internal::RecordDescriptor<R>();
  m.Keep(fn);
  m.localThunk_ = &LocalThunkOf<D, R, Fn>;
  return m;
}

template <class D, class R, class Fn>
Result<std::unique_ptr<pb::Receipt>> Method::ExecThunkOf(
    const Method& self, MethodReceiver& recv, const Message& m,
    const pb::Transaction& tx, int index) {
  D& d = internal::ReceiverAs<D>(recv, self.name_);
  return internal::CallOn(d, self.Kept<Fn>(),
                          internal::RecordAs<R>(m, self.name_), tx, index);
}

template <class D, class R, class Fn>
Result<std::unique_ptr<pb::LocalDBSet>> Method::LocalThunkOf(
    const Method& self, MethodReceiver& recv, const Message& m,
    const pb::Transaction& tx, const pb::ReceiptData* receipt, int index) {
  D& d = internal::ReceiverAs<D>(recv, self.name_);
  return internal::CallOn(d, self.Kept<Fn>(),
                          internal::RecordAs<R>(m, self.name_), tx, receipt,
                          index);
}

// Methods by name. Written while a contract registers, read afterwards.
class MethodTable {
 public:
  // The entry under name, or null.
  const Method* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Files m under its name; a name already taken stops the program with
  // "duplicate method <name>".
  void Add(Method m);
  // Files m under its name, replacing an entry of that name.
  void Set(Method m);
  // Copies every entry of other in, replacing entries of the same name.
  void Merge(const MethodTable& other);
  size_t size() const { return methods_.size(); }
  bool empty() const { return methods_.empty(); }
  // The names, sorted.
  std::vector<std::string> Names() const;

  // Typed adders. The key is the prefix followed by the action or query
  // name. Handlers of a driver class D:
  //   Result<std::unique_ptr<pb::Receipt>> Exec_X(const R&, const
  //       pb::Transaction&, int index);
  //   Result<std::unique_ptr<pb::LocalDBSet>> ExecLocal_X(const R&,
  //       const pb::Transaction&, const pb::ReceiptData*, int index);
  //   Result<std::unique_ptr<Q>> Query_X(const P&);
  // and creators of an executor type class T:
  //   Result<std::unique_ptr<pb::Transaction>> RPC_X(std::string_view
  //       action, const Message& record) [const];
  template <class D, class R>
  void AddExec(std::string_view action,
               Result<std::unique_ptr<pb::Receipt>> (D::*fn)(
                   const R&, const pb::Transaction&, int)) {
    Add(Method::TypedExec<D, R>("Exec_" + std::string(action), fn));
  }
  // The same for a handler that is a function taking the receiver first:
  //   Result<std::unique_ptr<pb::Receipt>> F(D&, const R&,
  //       const pb::Transaction&, int index);
  template <class D, class R>
  void AddExec(std::string_view action,
               Result<std::unique_ptr<pb::Receipt>> (*fn)(
                   D&, const R&, const pb::Transaction&, int)) {
    Add(Method::TypedExec<D, R>("Exec_" + std::string(action), fn));
  }

  template <class D, class R>
  void AddExecLocal(std::string_view action,
                    Result<std::unique_ptr<pb::LocalDBSet>> (D::*fn)(
                        const R&, const pb::Transaction&,
                        const pb::ReceiptData*, int)) {
    AddLocal<D, R>("ExecLocal_" + std::string(action), fn);
  }

  template <class D, class R>
  void AddExecDelLocal(std::string_view action,
                       Result<std::unique_ptr<pb::LocalDBSet>> (D::*fn)(
                           const R&, const pb::Transaction&,
                           const pb::ReceiptData*, int)) {
    AddLocal<D, R>("ExecDelLocal_" + std::string(action), fn);
  }

  template <class D, class P, class Q>
  void AddQuery(std::string_view query,
                Result<std::unique_ptr<Q>> (D::*fn)(const P&)) {
    static_assert(std::is_base_of_v<Message, P> && !std::is_same_v<P, Message>,
                  "a query handler takes one generated record");
    static_assert(std::is_base_of_v<Message, Q>,
                  "a query handler answers a record");
    std::string name = "Query_" + std::string(query);
    Add(Method::Query(
        name, &P::default_instance(),
        [fn, name](MethodReceiver& recv,
                   const Message& m) -> Result<std::unique_ptr<Message>> {
          D& d = internal::ReceiverAs<D>(recv, name);
          auto [reply, err] = (d.*fn)(internal::RecordAs<P>(m, name));
          return {std::move(reply), err};
        }));
  }

  template <class T>
  void AddRPC(std::string_view action,
              Result<std::unique_ptr<pb::Transaction>> (T::*fn)(
                  std::string_view, const Message&) const) {
    AddRPCImpl<T>(action, fn);
  }
  template <class T>
  void AddRPC(std::string_view action,
              Result<std::unique_ptr<pb::Transaction>> (T::*fn)(
                  std::string_view, const Message&)) {
    AddRPCImpl<T>(action, fn);
  }

  auto begin() const { return methods_.begin(); }
  auto end() const { return methods_.end(); }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };

  template <class D, class R, class Fn>
  void AddLocal(std::string name, Fn fn) {
    Add(Method::TypedLocal<D, R>(std::move(name), fn));
  }

  template <class T, class Fn>
  void AddRPCImpl(std::string_view action, Fn fn) {
    std::string name = "RPC_" + std::string(action);
    Add(Method::RPC(name, [fn, name](MethodReceiver& recv, std::string_view act,
                                     const Message& m) {
      T& t = internal::ReceiverAs<T>(recv, name);
      return (t.*fn)(act, m);
    }));
  }

  std::unordered_map<std::string, Method, NameHash, std::equal_to<>> methods_;
};

// Handler registration with the key and the method name from one token:
//   QUARNEL_EXEC(t, Exchange, LimitOrder) files &Exchange::Exec_LimitOrder
//   under "Exec_LimitOrder".
#define QUARNEL_EXEC(table, Class, Action) \
  (table).AddExec(#Action, &Class::Exec_##Action)
#define QUARNEL_EXEC_LOCAL(table, Class, Action) \
  (table).AddExecLocal(#Action, &Class::ExecLocal_##Action)
#define QUARNEL_EXEC_DEL_LOCAL(table, Class, Action) \
  (table).AddExecDelLocal(#Action, &Class::ExecDelLocal_##Action)
#define QUARNEL_QUERY(table, Class, Query) \
  (table).AddQuery(#Query, &Class::Query_##Query)
#define QUARNEL_RPC(table, Class, Action) \
  (table).AddRPC(#Action, &Class::RPC_##Action)

// A type in an executor type's value-type table: a record type, the wrapper
// of a oneof member (the member of its owner record), or the type of a
// member that is not a record.
class ValueType {
 public:
  enum class Kind { kNone, kRecord, kWrapper, kScalar };

  ValueType() = default;
  static ValueType Record(const Message* prototype);
  static ValueType Wrapper(const FieldDescriptor* member);
  static ValueType Scalar(const FieldDescriptor* field);

  Kind kind() const { return kind_; }
  bool IsRecord() const { return kind_ == Kind::kRecord; }
  // Record: a prototype of the record type.
  const Message* prototype() const { return prototype_; }
  // Record: the record type; Wrapper: the record that owns the member.
  const Descriptor* descriptor() const;
  // Wrapper: the member; Scalar: the field whose type this is.
  const FieldDescriptor* member() const { return member_; }
  // A new empty record of a record type, else null.
  std::unique_ptr<Message> NewRecord() const;
  // "types.LimitOrder", "types.ExchangeAction_LimitOrder", "int64", ...
  std::string Name() const;

  friend bool operator==(const ValueType& a, const ValueType& b);

 private:
  // A Wrapper or Scalar of f; the empty type for null.
  static ValueType Field(Kind kind, const FieldDescriptor* f);

  Kind kind_ = Kind::kNone;
  const Message* prototype_ = nullptr;
  const FieldDescriptor* member_ = nullptr;
};

using ValueTypeMap = std::map<std::string, ValueType, std::less<>>;

// The upper camel form of a schema name, as generated accessors, wrapper
// fields and wrappers are named: "limitOrder" and "limit_order" give
// "LimitOrder"; an underscore before anything but a lower-case letter
// stays ("limit_1" gives "Limit_1"); a leading underscore becomes "X".
using ::quarnel::CamelCase;
// The generated name of a record type: its name, nested names joined by
// "_" ("Outer_Inner").
std::string GeneratedName(const Descriptor* d);
// The wrapper of a oneof member: the owner's generated name, "_" and the
// member's name in upper camel case ("ExchangeAction_LimitOrder").
std::string OneofWrapperName(const FieldDescriptor* member);

// The accessors of a record type: "Reset", "String", "ProtoMessage",
// "Descriptor", "Get" + each field and "Get" + each oneof.
MethodTable ListMethod(const Message& record);
// The handlers the object lists.
MethodTable ListMethod(const MethodReceiver& object);

// The query handlers among methods whose names begin with prefix, keyed by
// the name without the prefix: the handlers, and their parameter
// prototypes. Entries of other shapes are skipped.
struct QueryTypes {
  MethodTable funcs;
  std::map<std::string, const Message*, std::less<>> types;
};
QueryTypes BuildQueryType(std::string_view prefix, const MethodTable& methods);

// Calls a query handler: ErrMethodNotFound for an entry that is not one,
// ErrActionNotSupport when it answers neither a record nor an error, else
// both as it gave them. A stop inside the handler is not caught.
Result<std::unique_ptr<Message>> CallQueryFunc(MethodReceiver& receiver,
                                               const Method& method,
                                               const Message& param);

// The action of a payload record, read through its accessors in funcs:
// the action name (the set member's wrapper name after its last "_"), the
// payload's ty (0 without an int32 ty) and the member's record inside the
// payload. Every failure gives an empty name, 0, null and ErrDecode.
// member is the set member's index in the payload's oneof when an
// ActionPlan read it, else -1.
struct ActionValue {
  std::string name;
  int32_t ty = 0;
  const Message* value = nullptr;
  Error err;
  int member = -1;
};
ActionValue GetActionValue(const Message& payload, const MethodTable& funcs);

// GetActionValue for one payload record type and one accessor table, with
// the look-ups by name done once: an executor type builds it when it is
// bound and reads every transaction's payload through it. Get answers
// exactly what GetActionValue(payload, funcs) answers. It takes the planned
// road only for a payload of the generated class the plan was built for,
// read with the very table it was built from (compared by address), and
// asks GetActionValue for anything else; a plan built from a record that is
// no generated class (or default-constructed) always asks GetActionValue.
// The plan keeps the table's address only to recognise it, never reads
// through it; the table must not change while the plan is used. Get is
// safe to call from any number of threads.
// Typed access to payload records of one generated class, which has the
// oneof "value": its generated accessors in place of reflection, and its
// records kept for reuse in place of a new one per transaction.
// TypedExecType (executor.h) fills one per class.
struct PayloadAccess {
  using Getter = const Message& (*)(const Message&);
  // The generated class.
  const std::type_info* type = nullptr;
  // A cleared record of the class, the caller's until it gives it back.
  Message* (*take)() = nullptr;
  // Gives back a record that take gave, from any thread.
  void (*give)(const Message*) = nullptr;
  // The field number of the oneof "value"'s set member; 0 when none.
  int (*value_case)(const Message&) = nullptr;
  // The int32 field "ty"; null when the class has none.
  int32_t (*ty)(const Message&) = nullptr;
  // Getters of sub-record fields (each a generated accessor), in any
  // order; each is matched to its field by the record it reads, and a field
  // without one is read through reflection.
  const Getter* getters = nullptr;
  size_t getter_count = 0;
};

class ActionPlan {
 public:
  ActionPlan() = default;
  // access (null: none; else it must outlive the plan) serves GetTyped when
  // its class is the prototype's and the table's "GetValue" reads the oneof
  // "value".
  ActionPlan(const Message& prototype, const MethodTable& funcs,
             const PayloadAccess* access = nullptr);

  ActionValue Get(const Message& payload, const MethodTable& funcs) const;

  // Whether GetTyped serves this plan: it was built with a typed access
  // that fits its record.
  bool typed() const { return access_ != nullptr; }
  // Get(payload, the plan's own table) for a payload of the access's class,
  // read through the access's generated accessors.
  ActionValue GetTyped(const Message& payload) const;
  // What GetTyped reads, without forming its answer: false where GetTyped
  // fails, else the set member's index in the oneof, the ty it gives and
  // the member record (inside payload). The name is action(*member).
  bool ReadTyped(const Message& payload, int* member, int32_t* ty,
                 const Message** value) const;

  // The planned members, by index in the oneof (0 when Get never takes the
  // planned road), and the action name Get gives for member i (empty: Get
  // fails for it).
  size_t size() const { return members_.size(); }
  const std::string& action(size_t i) const { return members_[i].name; }

 private:
  // A member of the oneof: its field number, its action name and the
  // record field that its "Get" + name accessor reads (null: no action can
  // be read from it).
  struct Member {
    const FieldDescriptor* field = nullptr;
    std::string name;
    const FieldDescriptor* record = nullptr;
    // The access's getter of record, when it has one.
    PayloadAccess::Getter getter = nullptr;
  };

  // Binds access when it fits the plan.
  void PlanTyped(const Message& prototype, const PayloadAccess* access);
  // The planned road from the set member (null: none); ty read by the
  // caller or, when null, through reflection.
  ActionValue FromMember(const Message& payload, const Member* m,
                         const int32_t* ty) const;

  const std::type_info* type_ = nullptr;
  const MethodTable* funcs_ = nullptr;
  const google::protobuf::Reflection* reflection_ = nullptr;
  const FieldDescriptor* ty_ = nullptr;
  // The oneof of the table's "GetValue"; null: every payload fails.
  const OneofDescriptor* oneof_ = nullptr;
  // By index in the oneof.
  std::vector<Member> members_;
  // Null: GetTyped is not served.
  const PayloadAccess* access_ = nullptr;
  // Whether ty is read through the access.
  bool typedTy_ = false;
  // The index in members_ of each field number up to the largest (-1:
  // none), so GetTyped finds the set member without a search.
  std::vector<int> byNumber_;
};

// Inline: it is the per-transaction step of a dispatched call.
inline bool ActionPlan::ReadTyped(const Message& payload, int* member,
                                  int32_t* ty, const Message** value) const {
  const int number = access_->value_case(payload);
  if (number <= 0 || static_cast<size_t>(number) >= byNumber_.size()) {
    return false;
  }
  const int i = byNumber_[static_cast<size_t>(number)];
  if (i < 0) return false;
  const Member& m = members_[static_cast<size_t>(i)];
  // The set member's own record is there; an accessor of another field
  // has to look.
  if (m.record == nullptr ||
      (m.record != m.field && !reflection_->HasField(payload, m.record))) {
    return false;
  }
  *ty = typedTy_         ? access_->ty(payload)
        : ty_ == nullptr ? 0
                         : reflection_->GetInt32(payload, ty_);
  *value = m.getter != nullptr ? &m.getter(payload)
                               : &reflection_->GetMessage(payload, m.record);
  *member = i;
  return true;
}

// The payload's int32 ty, if it has one.
bool GetTy(const Message& payload, int32_t* ty);
// The record's int64 amount, if it has one.
bool GetAmount(const Message& record, int64_t* amount);

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_REFLECT_H_
