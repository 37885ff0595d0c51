// Test contracts and helpers shared by the executor-type tests.
#ifndef QUARNEL_TYPES_EXECUTOR_TEST_UTIL_H_
#define QUARNEL_TYPES_EXECUTOR_TEST_UTIL_H_

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/stop.h"
#include "common/log/format.h"
#include "common/log/handler.h"
#include "common/log/log.h"
#include "executor_testdata.pb.h"
#include "types/codec/codec.h"
#include "types/executor.h"

namespace quarnel::types::testutil {

// Collects level, message and key=value pairs of every record while it
// lives.
class Logs {
 public:
  struct Entry {
    int lvl;
    std::string msg;
    std::string pairs;
  };

  Logs() : saved_(log::Root().GetHandler()) {
    log::Root().SetHandler(log::FuncHandler([this](log::Record* r) {
      std::string pairs;
      log::AppendPairs(&pairs, r->Ctx, 0);
      if (!pairs.empty() && pairs.back() == '\n') pairs.pop_back();
      MutexLock lock(mu_);
      entries_.push_back({static_cast<int>(r->Lvl), r->Msg, pairs});
      return Error();
    }));
  }
  ~Logs() { log::Root().SetHandler(saved_); }

  std::vector<Entry> All() const {
    MutexLock lock(mu_);
    return entries_;
  }
  // The pairs of the first error record with the message, or "<none>".
  std::string ErrorPairs(std::string_view msg) const {
    MutexLock lock(mu_);
    for (const auto& e : entries_) {
      if (e.lvl == log::LvlError && e.msg == msg) return e.pairs;
    }
    return "<none>";
  }
  bool HasError(std::string_view msg) const {
    return ErrorPairs(msg) != "<none>";
  }
  size_t Size() const {
    MutexLock lock(mu_);
    return entries_.size();
  }

 private:
  log::HandlerPtr saved_;
  mutable Mutex mu_;
  std::vector<Entry> entries_;
};

// The message of the stop that fn raises, or "<no stop>".
template <typename F>
std::string StopOf(F&& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

// A contract's executor type over any payload record, action table and log
// table; GetPayload gives a new record of the prototype's type.
class TableType : public ExecTypeBase {
 public:
  TableType(const Message* payload, TypeMap types, LogMap logs = {})
      : payload_(payload), types_(std::move(types)), logs_(std::move(logs)) {}

  std::unique_ptr<Message> GetPayload() const override {
    return payload_ == nullptr ? nullptr
                               : std::unique_ptr<Message>(payload_->New());
  }
  const TypeMap& GetTypeMap() const override { return types_; }
  const LogMap& GetLogMap() const override { return logs_; }

 private:
  const Message* payload_;
  TypeMap types_;
  LogMap logs_;
};

// The test contract: TestAction with "Deposit" 1, "Withdraw" 2, "Note" 3
// and "Plain" 4.
inline TypeMap TestActions() {
  return {{"Deposit", 1}, {"Withdraw", 2}, {"Note", 3}, {"Plain", 4}};
}

inline std::shared_ptr<TableType> NewTestType() {
  auto t = std::make_shared<TableType>(
      &exectest::TestAction::default_instance(), TestActions());
  t->SetChild(t.get());
  return t;
}

// A random payload of the test contract: a member, the plain field or
// nothing set, and mostly an action number from -1 to 5 (unknown ones too).
inline exectest::TestAction RandomTestAction(std::mt19937& rng) {
  exectest::TestAction a;
  switch (rng() % 5) {
    case 0:
      a.mutable_deposit()->set_amount(static_cast<int64_t>(rng()));
      break;
    case 1:
      a.mutable_withdraw()->set_amount(static_cast<int64_t>(rng() % 2));
      break;
    case 2:
      a.mutable_note()->set_text("n");
      break;
    case 3:
      a.set_plain(static_cast<int64_t>(rng()));
      break;
    default:
      break;
  }
  if (rng() % 4 != 0) a.set_ty(static_cast<int32_t>(rng() % 7) - 1);
  return a;
}

// Changes one byte of about half the encodings, so that damaged input is
// compared too.
inline void DamageSome(std::string& bytes, std::mt19937& rng) {
  if (!bytes.empty() && rng() % 2 == 0) {
    bytes[rng() % bytes.size()] = static_cast<char>(rng());
  }
}

// The test contract's type over its generated class: payloads decoded
// through the typed access.
class TypedTestType
    : public TypedExecType<exectest::TestAction, &exectest::TestAction::deposit,
                           &exectest::TestAction::withdraw,
                           &exectest::TestAction::note> {
 public:
  const TypeMap& GetTypeMap() const override { return types_; }
  const LogMap& GetLogMap() const override { return logs_; }

 private:
  TypeMap types_ = TestActions();
  LogMap logs_;
};

inline std::shared_ptr<TypedTestType> NewTypedTestType() {
  auto t = std::make_shared<TypedTestType>();
  t->SetChild(t.get());
  return t;
}

// A transaction whose payload is the encoding of payload.
inline pb::Transaction TxOf(const Message& payload, std::string execer = "") {
  pb::Transaction tx;
  tx.set_execer(std::move(execer));
  tx.set_payload(codec::Encode(payload).value);
  return tx;
}

}  // namespace quarnel::types::testutil

#endif  // QUARNEL_TYPES_EXECUTOR_TEST_UTIL_H_
