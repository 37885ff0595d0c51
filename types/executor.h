// Executor types: what a contract tells the framework about its records.
//
// An executor type names the contract's payload record, maps its action
// names to action numbers and its receipt-log numbers to log records,
// decodes payloads, creates transactions and prepares named queries. One is
// registered per executor name, when the first configuration of the process
// is built, and lives until the process ends.
//
// ExecTypeBase supplies every operation but GetPayload, GetTypeMap and
// GetLogMap. A contract's type derives from it and is bound to it after
// construction:
//
//   auto t = std::make_shared<ExchangeType>();
//   t->SetChild(t.get());   // builds the tables from the payload record
//   t->SetConfig(cfg);
//   RegistorExecutor("exchange", t);
//
// The base calls the operations of the bound child, so a contract's
// replacements take effect inside the base's own operations too.
#ifndef QUARNEL_TYPES_EXECUTOR_H_
#define QUARNEL_TYPES_EXECUTOR_H_

#include <google/protobuf/message.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "transaction.pb.h"
#include "types/config/config.h"
#include "types/config/fork.h"
#include "types/config/tables.h"
#include "types/reflect.h"

namespace quarnel::types {

// Action name to action number.
using TypeMap = std::map<std::string, int32_t, std::less<>>;
// Receipt-log number to its type.
using LogMap = std::map<int64_t, config::LogInfo>;

// How a decoded payload record is given back when its action record is
// done with it: to the pool it came from (give), or deleted (no give).
struct PayloadRelease {
  void (*give)(const Message*) = nullptr;
  void operator()(const Message* m) const {
    if (give != nullptr) {
      give(m);
    } else {
      delete m;
    }
  }
};
using PayloadPtr = std::unique_ptr<const Message, PayloadRelease>;

// A member record inside the decoded payload record that it keeps alive:
// used like a pointer to the member, it owns the whole payload. It moves and
// is not copied; one is made per decoded transaction, so it holds the
// payload without a shared count.
class ActionRecord {
 public:
  ActionRecord() = default;
  // Null, as a pointer can be.
  ActionRecord(std::nullptr_t) {}
  // value points into payload (or is null).
  ActionRecord(std::unique_ptr<const Message> payload, const Message* value)
      : payload_(payload.release()), value_(value) {}
  ActionRecord(PayloadPtr payload, const Message* value)
      : payload_(std::move(payload)), value_(value) {}

  const Message* get() const { return value_; }
  const Message& operator*() const { return *value_; }
  const Message* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  friend bool operator==(const ActionRecord& r, std::nullptr_t) {
    return r.value_ == nullptr;
  }

 private:
  PayloadPtr payload_;
  const Message* value_ = nullptr;
};

// The action of a decoded payload: its name and its member record inside
// the payload (which value keeps alive), or an empty name, null and the
// error. member: the set member's index in the payload's oneof when the
// base read it through its plan (ActionValue::member), else -1.
struct PayloadValue {
  std::string name;
  ActionRecord value;
  Error err;
  int member = -1;
};

// The handler of a decoded transaction's action and its member record, for
// a dispatched call: what DecodePayloadValue and FindHandler answer
// together. err: the decoding's error (then neither is set); method null:
// no handler; value null: a member that is no record.
struct ActionCall {
  const Method* method = nullptr;
  ActionRecord value;
  Error err;
};

class ExecutorType : public MethodReceiver {
 public:
  ~ExecutorType() override = default;

  // The transaction's action name, first letter lowered; "unknown" or
  // "unknown-err".
  virtual std::string ActionName(const pb::Transaction& tx) const = 0;
  virtual Result<int64_t> Amount(const pb::Transaction& tx) const = 0;
  // A transaction for the framework's generic coin-transfer request.
  virtual Result<std::unique_ptr<pb::Transaction>> AssertCreate(
      const pb::CreateTx& req) const = 0;
  // A transaction of the action with the record (null: absent).
  virtual Result<std::unique_ptr<pb::Transaction>> Create(
      std::string_view action, const Message* record) const = 0;
  // The parameter record of a query read from JSON (nullopt: absent).
  virtual Result<std::unique_ptr<Message>> CreateQuery(
      std::string_view query, std::optional<std::string_view> json) const = 0;
  // The record wrapped into the payload record, without "RPC_" creators.
  virtual Result<std::unique_ptr<pb::Transaction>> CreateTransaction(
      std::string_view action, const Message* record) const = 0;
  // A transaction of the action with its record read from JSON.
  virtual Result<std::unique_ptr<pb::Transaction>> CreateTx(
      std::string_view action, std::optional<std::string_view> json) const = 0;
  virtual Result<std::unique_ptr<Message>> DecodePayload(
      const pb::Transaction& tx) const = 0;
  virtual PayloadValue DecodePayloadValue(const pb::Transaction& tx) const = 0;
  // The handler of pv's action in funcs: exactly funcs.Find(prefix +
  // pv.name), or null. The base answers a pv of its own DecodePayloadValue
  // with the prefix "Exec_", "ExecLocal_" or "ExecDelLocal_", in its own
  // GetExecFuncMap(), without a look-up by name. Safe from any number of
  // threads while the handlers are not being set.
  virtual const Method* FindHandler(const MethodTable& funcs,
                                    std::string_view prefix,
                                    const PayloadValue& pv) const = 0;
  // DecodePayloadValue(tx) and, when it succeeds, FindHandler(funcs, prefix,
  // the value): the same answers and records (logs included). The base
  // answers a type of TypedExecType and its own GetExecFuncMap() without
  // forming the action's name. Safe as FindHandler is.
  virtual ActionCall DecodeHandler(const pb::Transaction& tx,
                                   const MethodTable& funcs,
                                   std::string_view prefix) const = 0;
  // A new empty record of the action's type.
  virtual Result<std::unique_ptr<Message>> GetAction(
      std::string_view action) const = 0;
  virtual Result<std::vector<pb::Asset>> GetAssets(
      const pb::Transaction& tx) const = 0;
  // The contract's own executor type (null until bound).
  virtual ExecutorType* GetChild() const = 0;
  virtual config::QuarnelConfigPtr GetConfig() const = 0;
  virtual Result<std::string> GetCryptoDriver(int32_t ty) const = 0;
  virtual Result<int32_t> GetCryptoType(std::string_view name) const = 0;
  // The driver's handlers and the payload's accessors.
  virtual const MethodTable& GetExecFuncMap() const = 0;
  virtual config::Forks GetForks() const = 0;
  // The payload record's accessors.
  virtual const MethodTable& GetFuncMap() const = 0;
  virtual const LogMap& GetLogMap() const = 0;
  virtual std::string GetName() const = 0;
  // A new empty payload record, or null.
  virtual std::unique_ptr<Message> GetPayload() const = 0;
  // Whether GetPayload gives a record, without making one.
  virtual bool HasPayload() const = 0;
  virtual const MethodTable& GetRPCFuncMap() const = 0;
  virtual std::string GetRealToAddr(const pb::Transaction& tx) const = 0;
  virtual const TypeMap& GetTypeMap() const = 0;
  virtual const ValueTypeMap& GetValueTypeMap() const = 0;
  // Sender and receiver.
  virtual std::pair<std::string, std::string> GetViewFromToAddr(
      const pb::Transaction& tx) const = 0;
  virtual void InitFuncList(MethodTable funcs) = 0;
  virtual bool IsFork(int64_t height, std::string_view fork) const = 0;
  virtual Result<std::string> QueryToJSON(std::string_view query,
                                          const Message* record) const = 0;
  virtual void SetConfig(config::QuarnelConfigPtr cfg) = 0;
};

using ExecutorTypePtr = std::shared_ptr<ExecutorType>;

// ---- Registry ----

// Registers t under name. Stops with "exec <name> executorType child is nil"
// when t (or its GetChild) is null and with "DupExecutorType" for a name
// already registered.
void RegistorExecutor(std::string_view name, ExecutorTypePtr t);
// The type registered under the real executor name of name, or null.
ExecutorType* LoadExecutorType(std::string_view name);

// ---- Receipt logs ----

// A decoded log: its record, or its bytes as text for the raw-text logs.
using LogValue = std::variant<std::unique_ptr<Message>, std::string>;

class LogType {
 public:
  virtual ~LogType() = default;
  virtual Result<LogValue> Decode(std::string_view log) const = 0;
  // The record in JSON with every field, or the text as a JSON string.
  virtual Result<std::string> JSON(std::string_view log) const = 0;
  virtual std::string Name() const = 0;
};

// The log type of number ty for an executor name (empty: none), or null for
// a number that resolves to "LogReserved". The executor's own table wins
// over the system table.
std::unique_ptr<LogType> LoadLog(std::string_view execer, int64_t ty);
// Decodes a log: the raw-text logs give their bytes as text, others their
// record (ErrDecode when the table gives no record type).
Result<LogValue> DecodeLog(std::string_view execer, int64_t ty,
                           std::string_view log);

// ---- Base ----

class ExecTypeBase : public ExecutorType {
 public:
  // Binds the contract's type and builds the tables from its payload
  // record and action table. Stops with "name create <wrapper>",
  // "no filed <wrapper>" or "value type not found <action>" when they do not
  // fit together. The payload record's presence (HasPayload) and the action
  // table's numbers are taken here: GetPayload and GetTypeMap give the same
  // answers afterwards.
  void SetChild(ExecutorType* child);
  // Whether GetPayload gave a record when the type was bound; false before.
  bool HasPayload() const override { return hasPayload_; }

  std::string ActionName(const pb::Transaction& tx) const override;
  Result<int64_t> Amount(const pb::Transaction& tx) const override;
  Result<std::unique_ptr<pb::Transaction>> AssertCreate(
      const pb::CreateTx& req) const override;
  Result<std::unique_ptr<pb::Transaction>> Create(
      std::string_view action, const Message* record) const override;
  Result<std::unique_ptr<Message>> CreateQuery(
      std::string_view query,
      std::optional<std::string_view> json) const override;
  Result<std::unique_ptr<pb::Transaction>> CreateTransaction(
      std::string_view action, const Message* record) const override;
  Result<std::unique_ptr<pb::Transaction>> CreateTx(
      std::string_view action,
      std::optional<std::string_view> json) const override;
  Result<std::unique_ptr<Message>> DecodePayload(
      const pb::Transaction& tx) const override;
  PayloadValue DecodePayloadValue(const pb::Transaction& tx) const override;
  // Answers the handlers of planned actions in GetExecFuncMap() from a
  // table built when the handlers or the child are set; anything else by
  // name.
  const Method* FindHandler(const MethodTable& funcs, std::string_view prefix,
                            const PayloadValue& pv) const override;
  ActionCall DecodeHandler(const pb::Transaction& tx, const MethodTable& funcs,
                           std::string_view prefix) const override;
  Result<std::unique_ptr<Message>> GetAction(
      std::string_view action) const override;
  Result<std::vector<pb::Asset>> GetAssets(
      const pb::Transaction& tx) const override;
  ExecutorType* GetChild() const override { return child_; }
  config::QuarnelConfigPtr GetConfig() const override { return cfg_; }
  Result<std::string> GetCryptoDriver(int32_t ty) const override;
  Result<int32_t> GetCryptoType(std::string_view name) const override;
  const MethodTable& GetExecFuncMap() const override { return execFuncList_; }
  config::Forks GetForks() const override { return config::Forks(); }
  const MethodTable& GetFuncMap() const override { return actionFunList_; }
  std::string GetName() const override { return "typedriverbase"; }
  const MethodTable& GetRPCFuncMap() const override { return rpclist_; }
  std::string GetRealToAddr(const pb::Transaction& tx) const override;
  const ValueTypeMap& GetValueTypeMap() const override {
    return actionListValueType_;
  }
  std::pair<std::string, std::string> GetViewFromToAddr(
      const pb::Transaction& tx) const override;
  // Takes the driver's handlers, adds the payload's accessors (which win
  // over a handler of the same name) and derives the query table. Stops with
  // "no action for handler <name>" for an "Exec_"/"ExecLocal_"/
  // "ExecDelLocal_" handler of an action the type does not have, and with
  // "handler record type mismatch <name>" for one that takes another record
  // than the action's.
  void InitFuncList(MethodTable funcs) override;
  bool IsFork(int64_t height, std::string_view fork) const override;
  Result<std::string> QueryToJSON(std::string_view query,
                                  const Message* record) const override;
  void SetConfig(config::QuarnelConfigPtr cfg) override {
    cfg_ = std::move(cfg);
  }

 protected:
  ExecTypeBase() = default;
  // A type whose payload records are read through access (which must live
  // as long as the type): DecodePayloadValue decodes into a reused record
  // and reads the action through the generated accessors whenever the type
  // is its own child and its own DecodePayload and GetFuncMap are the base's
  // (TypedExecType makes that so; GetFuncMap is asked when the child is set,
  // so it must keep its answer). DecodeHandler then answers without asking
  // DecodePayloadValue and FindHandler, so such a type keeps the base's
  // (TypedExecType fixes them).
  explicit ExecTypeBase(const PayloadAccess* access) : access_(access) {}

  // The bound child; stops with "executor type not bound" when there is
  // none.
  const ExecutorType& child() const;

 private:
  // DecodePayloadValue through access_.
  PayloadValue DecodeTyped(const pb::Transaction& tx) const;
  // The typed road's steps: tx's payload decoded into a record of the
  // access's pool and its action read and checked (with the logs of
  // DecodePayloadValue); err set, or the member's index in the oneof and its
  // record inside payload.
  struct TypedAction {
    std::unique_ptr<Message, PayloadRelease> payload;
    int member = -1;
    const Message* value = nullptr;
    Error err;
  };
  TypedAction ReadTypedAction(const pb::Transaction& tx) const;
  // Whether DecodeTyped serves DecodePayloadValue.
  bool TypedRoad() const { return typed_; }

  Result<std::unique_ptr<pb::Transaction>> CallRPC(const Method& m,
                                                   std::string_view action,
                                                   const Message& record) const;
  Result<std::unique_ptr<pb::Transaction>> Wrap(std::string_view action,
                                                const Message* record) const;
  void CheckHandlers(const MethodTable& funcs) const;
  // Fills handlers_ from execFuncList_ and actionPlan_.
  void PlanHandlers();

  ExecutorType* child_ = nullptr;
  const PayloadAccess* access_ = nullptr;
  // Whether DecodeTyped serves this type's DecodePayloadValue: the type is
  // its own child, with a typed plan and its own accessor table.
  bool typed_ = false;
  bool hasPayload_ = false;
  MethodTable actionFunList_;
  // Reads the action of a payload through actionFunList_.
  ActionPlan actionPlan_;
  MethodTable execFuncList_;
  // The entries of execFuncList_ for each handler prefix and planned member
  // (by index in the oneof; null: none), so a dispatched call does not form
  // and hash its handler's name.
  std::vector<const Method*> handlers_[3];
  // The table handlers_ points into (a copied type has another one).
  const MethodTable* handlersOf_ = nullptr;
  // The action number of each planned member's action (null: the action
  // table has none), and the table they were read from.
  std::vector<std::optional<int32_t>> memberTy_;
  const TypeMap* memberTyOf_ = nullptr;
  ValueTypeMap actionListValueType_;
  MethodTable rpclist_;
  std::map<std::string, const Message*, std::less<>> queryMap_;
  config::Forks forks_;
  config::QuarnelConfigPtr cfg_;
};

namespace internal {

// The payload records of class P that a thread keeps for reuse: one spare,
// cleared when given back (so it holds no member while it waits). A record
// given back while its thread ends, after the spare went, is deleted.
template <class P>
struct PayloadPool {
  struct Slot {
    P* spare = nullptr;
    ~Slot() {
      delete spare;
      spare = nullptr;
      Gone() = true;
    }
  };
  static bool& Gone() {
    thread_local bool gone = false;
    return gone;
  }
  static Slot* Here() {
    if (Gone()) return nullptr;
    thread_local Slot slot;
    return &slot;
  }
  static Message* Take() {
    Slot* s = Here();
    if (s == nullptr || s->spare == nullptr) return new P();
    return std::exchange(s->spare, nullptr);
  }
  static void Give(const Message* m) {
    // Take made it as a P that is not const.
    P* p = const_cast<P*>(static_cast<const P*>(m));
    Slot* s = Here();
    if (s == nullptr || s->spare != nullptr) {
      delete p;
      return;
    }
    p->Clear();
    s->spare = p;
  }
  static int ValueCase(const Message& m) {
    return static_cast<int>(static_cast<const P&>(m).value_case());
  }
  static int32_t Ty(const Message& m) { return static_cast<const P&>(m).ty(); }
};

// The access of TypedExecType<P, Getters...>.
template <class P, auto... Getters>
struct TypedAccess {
  template <auto G>
  static const Message& Get(const Message& m) {
    return (static_cast<const P&>(m).*G)();
  }
  // One more slot, so that the array is never empty.
  static constexpr PayloadAccess::Getter kGetters[] = {&Get<Getters>...,
                                                       nullptr};

  static constexpr PayloadAccess Make() {
    PayloadAccess a;
    a.type = &typeid(P);
    a.take = &PayloadPool<P>::Take;
    a.give = &PayloadPool<P>::Give;
    a.value_case = &PayloadPool<P>::ValueCase;
    if constexpr (requires(const P& p) {
                    { p.ty() } -> std::same_as<int32_t>;
                  }) {
      a.ty = &PayloadPool<P>::Ty;
    }
    a.getters = kGetters;
    a.getter_count = sizeof...(Getters);
    return a;
  }
  static constexpr PayloadAccess kAccess = Make();
};

}  // namespace internal

// An executor type whose payload record is the generated class P, which
// has the oneof "value" (and usually the int32 ty): GetPayload gives a new
// P, and the base decodes transactions into reused records and reads their
// actions through P's generated accessors, with the answers of the general
// way. DecodePayloadValue, FindHandler and GetFuncMap are the base's too.
// Getters are P's accessors of its member records
// (&pb::ExchangeAction::limitorder, ...), in any order; a member without
// one is read through reflection. Decoding is fixed here (GetPayload and
// DecodePayload are final); a contract that decodes its payloads some other
// way derives from ExecTypeBase.
template <class P, auto... Getters>
class TypedExecType : public ExecTypeBase {
 public:
  TypedExecType()
      : ExecTypeBase(&internal::TypedAccess<P, Getters...>::kAccess) {}

  std::unique_ptr<Message> GetPayload() const final {
    return std::make_unique<P>();
  }
  Result<std::unique_ptr<Message>> DecodePayload(
      const pb::Transaction& tx) const final {
    return ExecTypeBase::DecodePayload(tx);
  }
  const MethodTable& GetFuncMap() const final {
    return ExecTypeBase::GetFuncMap();
  }
  PayloadValue DecodePayloadValue(const pb::Transaction& tx) const final {
    return ExecTypeBase::DecodePayloadValue(tx);
  }
  const Method* FindHandler(const MethodTable& funcs, std::string_view prefix,
                            const PayloadValue& pv) const final {
    return ExecTypeBase::FindHandler(funcs, prefix, pv);
  }
};

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_EXECUTOR_H_
