/*
 * Answers an executor's chain queries by one of two routes, chosen once in New from the
 * configuration: the local queue API, or a gRPC client when the chain is a para chain. Query
 * errors pass through seterr, which sets the object's errflag_ when the error points to the
 * environment rather than to the query itself. IsErr reports that flag, which stays set for the
 * object's life, so one such failure still shows after later queries succeed.
 */
#include "client/api/api.h"

#include <utility>

#include "base/stop.h"
#include "queue/queue.h"
#include "types/config/errors.h"

namespace quarnel::api {
namespace {

constexpr int kCodeUnknown = 2;

class mainChainAPI : public ExecutorAPI {
 public:
  explicit mainChainAPI(client::QueueProtocolAPI* api) : api_(api) {}

  Result<std::unique_ptr<::types::BlockDetails>> GetBlockByHashes(
      const ::types::ReqHashes& req) override {
    auto [reply, err] = api_->GetBlockByHashes(req);
    return {std::move(reply), seterr(err, &errflag_)};
  }

  Result<std::string> GetRandNum(const ::types::ReqRandHash& req) override {
    auto [reply, err] = api_->Query(req.execname(), "RandNumHash", req);
    if (err) return {"", seterr(err, &errflag_)};
    const auto* hash = dynamic_cast<const ::types::ReplyHash*>(reply.get());
    // Also reached when the reply is null. This error bypasses seterr, so a reply of the wrong
    // type leaves the flag as it was.
    if (hash == nullptr) return {"", config::ErrTypeAsset};
    return {hash->hash(), nullptr};
  }

  bool IsErr() const override { return errflag_.load() == 1; }

  Result<std::unique_ptr<::types::TransactionDetail>> QueryTx(
      const ::types::ReqHash& req) override {
    auto [reply, err] = api_->QueryTx(req);
    return {std::move(reply), seterr(err, &errflag_)};
  }

 private:
  client::QueueProtocolAPI* const api_;
  std::atomic<int32_t> errflag_{0};
};

// Every remote failure becomes errAPIEnv, whatever its code, so any failed query sets the flag and
// the original cause is lost to the caller. A null client fails the same way.
class paraChainAPI : public ExecutorAPI {
 public:
  paraChainAPI(client::QueueProtocolAPI* api,
               const rpc::QuarnelClient* grpcClient)
      : api_(api), grpcClient_(grpcClient) {}

  Result<std::unique_ptr<::types::BlockDetails>> GetBlockByHashes(
      const ::types::ReqHashes& req) override {
    if (grpcClient_ == nullptr) return {nullptr, seterr(errAPIEnv, &errflag_)};
    auto [reply, err] = grpcClient_->GetBlockByHashes({}, req);
    if (err) err = errAPIEnv;
    return {std::move(reply), seterr(err, &errflag_)};
  }

  Result<std::string> GetRandNum(const ::types::ReqRandHash& req) override {
    if (grpcClient_ == nullptr) return {"", seterr(errAPIEnv, &errflag_)};
    auto [reply, err] = grpcClient_->QueryRandNum({}, req);
    if (err) return {"", seterr(errAPIEnv, &errflag_)};
    return {reply->hash(), nullptr};
  }

  bool IsErr() const override { return errflag_.load() == 1; }

  Result<std::unique_ptr<::types::TransactionDetail>> QueryTx(
      const ::types::ReqHash& req) override {
    if (grpcClient_ == nullptr) return {nullptr, seterr(errAPIEnv, &errflag_)};
    auto [reply, err] = grpcClient_->QueryTransaction({}, req);
    if (err) err = errAPIEnv;
    return {std::move(reply), seterr(err, &errflag_)};
  }

 private:
  [[maybe_unused]] client::QueueProtocolAPI* const api_;
  const rpc::QuarnelClient* const grpcClient_;
  std::atomic<int32_t> errflag_{0};
};

}  // namespace

// The result keeps the raw pointers without owning them, so both must outlive it. api is required
// even for a para chain, since the configuration comes from it; grpcClient may be null.
std::unique_ptr<ExecutorAPI> New(client::QueueProtocolAPI* api,
                                 const rpc::QuarnelClient* grpcClient) {
  if (api == nullptr) Panic("check object is nil (QuarnelConfig)");
  config::QuarnelConfigPtr cfg = api->GetConfig();
  if (cfg == nullptr) Panic("check object is nil (QuarnelConfig)");
  if (cfg->IsPara()) return std::make_unique<paraChainAPI>(api, grpcClient);
  return std::make_unique<mainChainAPI>(api);
}

bool IsGrpcError(const Error& err) {
  if (!err) return false;
  if (err == errAPIEnv) return true;
  // A negative code counts as unknown, and unknown is not a gRPC failure: -1 becomes 2 and gives
  // false, while 14 gives true.
  int code = err.code() < 0 ? kCodeUnknown : err.code();
  return code != kCodeUnknown;
}

bool IsQueueError(const Error& err) {
  if (!err) return false;
  return err == errAPIEnv || err == queue::ErrQueueTimeout ||
         err == queue::ErrQueueChannelFull || err == queue::ErrIsQueueClosed;
}

// Returns err unchanged so that callers can use it inside a return expression. A null err leaves
// the flag alone.
Error seterr(const Error& err, std::atomic<int32_t>* flag) {
  if (IsGrpcError(err) || IsQueueError(err)) flag->store(1);
  return err;
}

}  // namespace quarnel::api
