/*
 * Checks the executor API that New builds, on a main-chain and on a parallel-chain configuration,
 * and the two error classifiers behind its latch. The main-chain tests inject errors through the
 * fail hook of an in-memory queue API; the parallel-chain tests use a node client whose one error
 * field decides the outcome of a call. Order matters within a test: once an api object has
 * latched, IsErr stays true until the test ends, so checks for a clear latch come first.
 */
#include "client/api/api.h"

#include <gtest/gtest.h>

#include "client/mem_api.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"
#include "types/executor_test_util.h"

namespace quarnel::api {
namespace {

using types::testutil::StopOf;

// A node client whose every call fails with one error, or answers the
// three calls the parallel-chain API makes.
class FakeClient : public rpc::QuarnelClient {
 public:
  Error err;
  // Counts failed calls too, since the increment comes before the error check.
  int calls = 0;

// The calls are const in the interface, so the counter is reached through const_cast; that is well
// defined because the tests create their clients as non-const objects.
#define QUARNEL_FAKE_CALL(Call, Req, Resp)                                   \
  rpc::CallResult<::types::Resp> Call(                                       \
      const rpc::CallContext&, const ::types::Req&, const rpc::CallOptions&) \
      const override {                                                       \
    ++const_cast<FakeClient*>(this)->calls;                                  \
    if (err) return {nullptr, err};                                          \
    return {Answer<::types::Resp>(), nullptr};                               \
  }
  QUARNEL_RPC_CALLS(QUARNEL_FAKE_CALL)
#undef QUARNEL_FAKE_CALL

 private:
  // Reply types not named here come back empty but non-null. The tests need if constexpr, since
  // set_hash and set_height would not compile for a type without them.
  template <typename T>
  static std::unique_ptr<T> Answer() {
    auto r = std::make_unique<T>();
    if constexpr (std::is_same_v<T, ::types::ReplyHash>) r->set_hash("rand");
    if constexpr (std::is_same_v<T, ::types::TransactionDetail>) {
      r->set_height(9);
    }
    return r;
  }
};

config::QuarnelConfigPtr MainCfg() {
  static auto cfg = config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}
// With this configuration New answers through the node client instead of the queue API.
config::QuarnelConfigPtr ParaCfg() {
  static auto cfg =
      config::NewQuarnelConfig("Title=\"user.p.test.\"\nCoinSymbol=\"bty\"\n");
  return cfg;
}

// Code 2 counts the same as no code at all, so neither sets the latch; errAPIEnv is the one row
// that belongs to both classes.
TEST(IsGrpcError, Table) {
  struct Case {
    const char* name;
    Error err;
    bool grpc;
    bool queue;
  } cases[] = {
      {"nil", nullptr, false, false},
      {"plain", NewError("plain"), false, false},
      {"code Unknown", rpc::StatusError(2, "x"), false, false},
      {"code Unavailable", rpc::StatusError(14, "x"), true, false},
      {"code Canceled", rpc::StatusError(1, "x"), true, false},
      {"errAPIEnv", errAPIEnv, true, true},
      {"timeout", queue::ErrQueueTimeout, false, true},
      {"full", queue::ErrQueueChannelFull, false, true},
      {"closed", queue::ErrIsQueueClosed, false, true},
      // Same text, another value: identity counts.
      {"text of timeout", NewError("ErrQueueTimeout"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsGrpcError(c.err), c.grpc) << c.name;
    EXPECT_EQ(IsQueueError(c.err), c.queue) << c.name;
  }
}

// One stop message covers a null api and an api whose GetConfig gives null.
TEST(New, NeedsAnAPI) {
  EXPECT_EQ(StopOf([] { New(nullptr, nullptr); }),
            "check object is nil (QuarnelConfig)");
  client::MemQueueAPI noCfg(nullptr);
  EXPECT_EQ(StopOf([&] { New(&noCfg, nullptr); }),
            "check object is nil (QuarnelConfig)");
}

TEST(MainChain, LatchOnQueueErrorsOnly) {
  client::MemQueueAPI q(MainCfg());
  FakeClient grpc;
  auto api = New(&q, &grpc);
  ::types::ReqHash req;
  req.set_hash("h");

  q.fail = [](std::string_view) { return config::ErrNotFound; };
  EXPECT_EQ(api->QueryTx(req).err, config::ErrNotFound);
  EXPECT_FALSE(api->IsErr());

  q.fail = [](std::string_view) { return queue::ErrQueueTimeout; };
  EXPECT_EQ(api->QueryTx(req).err, queue::ErrQueueTimeout);
  EXPECT_TRUE(api->IsErr());

  // The latch stays once set.
  q.fail = nullptr;
  ::types::TransactionDetail d;
  // With the hook emptied the lookup reaches this entry, so the call truly succeeds and IsErr must
  // still be true.
  q.AddTx("h", d);
  EXPECT_TRUE(api->QueryTx(req).err.ok());
  EXPECT_TRUE(api->IsErr());
  EXPECT_EQ(grpc.calls, 0);  // the main chain never uses the node client
}

TEST(MainChain, RandNum) {
  client::MemQueueAPI q(MainCfg());
  auto api = New(&q, nullptr);
  ::types::ReqRandHash req;
  req.set_execname("ticket");
  q.SetQuery(
      "ticket", "RandNumHash",
      [](const google::protobuf::Message& p) -> client::RecordReply {
        auto r = std::make_unique<::types::ReplyHash>();
        // The reference form of dynamic_cast throws if another record type arrives, so the handler
        // also checks what GetRandNum sends.
        r->set_hash(dynamic_cast<const ::types::ReqRandHash&>(p).execname() +
                    "-hash");
        return {std::move(r), nullptr};
      });
  auto [hash, err] = api->GetRandNum(req);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(hash, "ticket-hash");

  // Replaces the handler filed above. An Int64 where a ReplyHash is expected is a wrong answer,
  // not a failed environment, so the latch stays clear.
  q.SetQuery("ticket", "RandNumHash",
             [](const google::protobuf::Message&) -> client::RecordReply {
               return {std::make_unique<::types::Int64>(), nullptr};
             });
  EXPECT_EQ(api->GetRandNum(req).err, config::ErrTypeAsset);
  EXPECT_FALSE(api->IsErr());

  ::types::ReqHashes hashes;
  hashes.add_hashes("b");
  // Code 14 is not Unknown, so it latches on the queue path too, and reaches the caller with its
  // code intact.
  q.fail = [](std::string_view) { return rpc::StatusError(14, "down"); };
  EXPECT_EQ(api->GetBlockByHashes(hashes).err.code(), 14);
  EXPECT_TRUE(api->IsErr());
}

TEST(ParaChain, EveryFailureIsAPIEnv) {
  client::MemQueueAPI q(ParaCfg());
  FakeClient grpc;
  auto api = New(&q, &grpc);
  ::types::ReqHash req;
  auto ok = api->QueryTx(req);
  EXPECT_TRUE(ok.err.ok());
  EXPECT_EQ(ok.value->height(), 9);
  EXPECT_EQ(api->GetRandNum(::types::ReqRandHash()).value, "rand");
  EXPECT_FALSE(api->IsErr());

  // This error has no code and would not latch on the main chain; here it is turned into errAPIEnv
  // and does.
  grpc.err = NewError("plain failure");
  EXPECT_EQ(api->QueryTx(req).err, errAPIEnv);
  EXPECT_TRUE(api->IsErr());
  EXPECT_EQ(api->GetBlockByHashes(::types::ReqHashes()).err, errAPIEnv);
  EXPECT_EQ(api->GetRandNum(::types::ReqRandHash()).err, errAPIEnv);
  // Two calls before the error was set and three after: a latched API still forwards its calls.
  EXPECT_EQ(grpc.calls, 5);
}

TEST(ParaChain, WithoutClientFailsInsteadOfCrashing) {
  client::MemQueueAPI q(ParaCfg());
  // New accepts the null client; the failure shows only at the first call.
  auto api = New(&q, nullptr);
  EXPECT_EQ(api->QueryTx(::types::ReqHash()).err, errAPIEnv);
  EXPECT_TRUE(api->IsErr());
}

}  // namespace
}  // namespace quarnel::api
