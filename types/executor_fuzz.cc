// Payload bytes, log bytes and JSON texts from outside reach the executor
// types: every input gives a value or an error, never a fault. The first
// byte picks the road, the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/init.h"
#include "executor_testdata.pb.h"
#include "types/codec/codec.h"
#include "types/executor.h"

namespace {

using quarnel::types::ExecTypeBase;
using quarnel::types::LogMap;
using quarnel::types::TypeMap;

// Serves any payload record through reflection. It keeps a bare pointer to the prototype, which
// must outlive it; the default instances passed in last for the whole program.
class FuzzType : public ExecTypeBase {
 public:
  FuzzType(const google::protobuf::Message* payload, TypeMap types)
      : payload_(payload), types_(std::move(types)) {}
  std::unique_ptr<google::protobuf::Message> GetPayload() const override {
    // New() on the prototype gives a fresh record of the same class, so no two decodings share
    // state.
    return std::unique_ptr<google::protobuf::Message>(payload_->New());
  }
  const TypeMap& GetTypeMap() const override { return types_; }
  const LogMap& GetLogMap() const override { return logs_; }

 private:
  const google::protobuf::Message* payload_;
  TypeMap types_;
  // 100 has a record type to decode into and 101 has none.
  LogMap logs_{{100, {&exectest::Deposit::default_instance(), "TyDeposit"}},
               {101, {nullptr, "TyRaw"}}};
};

// The test payload through its generated class: it must answer what the
// reflected type answers.
class TypedFuzzType
    : public quarnel::types::TypedExecType<
          exectest::TestAction, &exectest::TestAction::deposit,
          &exectest::TestAction::withdraw, &exectest::TestAction::note> {
 public:
  const TypeMap& GetTypeMap() const override { return types_; }
  const LogMap& GetLogMap() const override { return logs_; }

 private:
  // The same names and numbers as test_type gets below; were they to differ, the comparison of the
  // two would abort on good input.
  TypeMap types_{{"Deposit", 1}, {"Withdraw", 2}, {"Note", 3}, {"Plain", 4}};
  LogMap logs_;
};

// Set once by the initializer and then used for every input, so the binding is not repeated.
std::shared_ptr<FuzzType> test_type, transfer_type;
std::shared_ptr<TypedFuzzType> typed_type;

}  // namespace

// Each type is bound before it is registered, because registration stops on a type without a
// child.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  test_type = std::make_shared<FuzzType>(
      &exectest::TestAction::default_instance(),
      TypeMap{{"Deposit", 1}, {"Withdraw", 2}, {"Note", 3}, {"Plain", 4}});
  test_type->SetChild(test_type.get());
  quarnel::types::RegistorExecutor("fuzztest", test_type);
  transfer_type = std::make_shared<FuzzType>(
      &exectest::TransferAction::default_instance(),
      TypeMap{{"Transfer", 1}, {"Withdraw", 2}, {"TransferToExec", 3}});
  transfer_type->SetChild(transfer_type.get());
  quarnel::types::RegistorExecutor("fuzztransfer", transfer_type);
  typed_type = std::make_shared<TypedFuzzType>();
  // Bound but not registered: this type is called directly and has no executor name of its own.
  typed_type->SetChild(typed_type.get());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no road to pick, and size - 1 below would wrap round to a huge
  // length.
  if (size == 0) return 0;
  const uint8_t road = data[0];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The lowest two bits choose the road and the bits above choose within it. Byte 6 gives 6 % 4 =
  // 2, the log road, and (6 >> 2) % 3 = 1, hence log number 1.
  switch (road % 4) {
    case 0:
    case 1: {
      const FuzzType& t = road % 4 == 0 ? *test_type : *transfer_type;
      ::types::Transaction tx;
      tx.set_execer(road % 4 == 0 ? "fuzztest" : "fuzztransfer");
      tx.set_payload(input);
      auto pv = t.DecodePayloadValue(tx);
      // A result must hold exactly one of the two, an error or a value.
      if (pv.err.ok() != (pv.value != nullptr)) std::abort();
      // Only the test payload has a typed twin; the transfer payload ends its comparison here.
      if (road % 4 == 0) {
        auto typed = typed_type->DecodePayloadValue(tx);
        // Decoding errors may be fresh values: compared by text.
        if (typed.err.ok() != pv.err.ok() ||
            (!pv.err.ok() && typed.err.message() != pv.err.message()) ||
            typed.name != pv.name || typed.member != pv.member ||
            (pv.value != nullptr &&
             (typed.value->GetDescriptor() != pv.value->GetDescriptor() ||
              quarnel::codec::Encode(*typed.value).value !=
                  quarnel::codec::Encode(*pv.value).value))) {
          std::abort();
        }
        // The one-step decoding with handler look-up answers the same.
        auto call = typed_type->DecodeHandler(tx, typed_type->GetExecFuncMap(),
                                              "Exec_");
        // The method is compared on success alone, since FindHandler needs the decoded name and
        // member. Text is compared for errors, encoded bytes for values.
        if (call.err.ok() != typed.err.ok() ||
            (!call.err.ok() && call.err.message() != typed.err.message()) ||
            (call.value == nullptr) != (typed.value == nullptr) ||
            (call.value != nullptr &&
             quarnel::codec::Encode(*call.value).value !=
                 quarnel::codec::Encode(*typed.value).value) ||
            (typed.err.ok() && call.method != typed_type->FindHandler(
                                                  typed_type->GetExecFuncMap(),
                                                  "Exec_", typed))) {
          std::abort();
        }
      }
      // Only that each call survives any payload; their answers vary.
      t.ActionName(tx);
      (void)t.Amount(tx);
      (void)t.GetAssets(tx);
      t.GetRealToAddr(tx);
      break;
    }
    case 2: {
      // 100 is in the table of "fuzztest" while 1 and 3 are not, so both listed and unlisted
      // numbers get tried.
      const int64_t ty = (road >> 2) % 3 == 0   ? 100
                         : (road >> 2) % 3 == 1 ? 1
                                                : 3;
      auto [value, err] = quarnel::types::DecodeLog("fuzztest", ty, input);
      // The log may be missing for a number, so the JSON road is taken only when there is one.
      if (auto log = quarnel::types::LoadLog("fuzztest", ty)) {
        (void)log->JSON(input);
      }
      break;
    }
    default: {
      static const char* actions[] = {"Deposit", "Withdraw", "Note", "Plain"};
      // Byte 7 gives 7 % 4 = 3, this road, and (7 >> 2) % 4 = 1, hence "Withdraw". "Plain" is a
      // scalar member, so actions without a record are tried too.
      auto [tx, err] = test_type->CreateTx(actions[(road >> 2) % 4], input);
      // Aborts on success without a transaction and on an error that comes with one.
      if (err.ok() == (tx == nullptr)) std::abort();
      break;
    }
  }
  return 0;
}
