// What a contract may ask of the chain while it executes: a transaction, a
// block, a random number.
//
// On the main chain the answers come through the node's queue API; on a
// parallel chain from the main chain's node over gRPC. Either form latches
// the first failure of its environment (a gRPC failure or a queue failure):
// IsErr then stays true, so the caller can tell a failed environment from a
// plain "not found" and stop the block instead of recording a wrong result.
//
// Thread safety: the latch is atomic, so one ExecutorAPI may be used by
// several tasks as far as the APIs it wraps allow.
#ifndef QUARNEL_CLIENT_API_API_H_
#define QUARNEL_CLIENT_API_API_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "blockchain.pb.h"
#include "client/queue_protocol.h"
#include "rpc.pb.h"
#include "types/rpc/rpc_client.h"

namespace quarnel::api {

// Any failure of the gRPC environment ("ErrAPIEnv").
inline const Error errAPIEnv = NewError("ErrAPIEnv");

class ExecutorAPI {
 public:
  virtual ~ExecutorAPI() = default;
  virtual Result<std::unique_ptr<::types::BlockDetails>> GetBlockByHashes(
      const ::types::ReqHashes& req) = 0;
  // The random hash of the request's executor.
  virtual Result<std::string> GetRandNum(const ::types::ReqRandHash& req) = 0;
  // Whether a failure of the environment has been seen.
  virtual bool IsErr() const = 0;
  virtual Result<std::unique_ptr<::types::TransactionDetail>> QueryTx(
      const ::types::ReqHash& req) = 0;
};

// The API for the chain of api's configuration: over grpcClient on a
// parallel chain, else over api (grpcClient is then not kept). Both must
// outlive the result; a parallel chain without a client answers errAPIEnv.
// Stops with "check object is nil (QuarnelConfig)" without an api or
// without a configuration.
std::unique_ptr<ExecutorAPI> New(client::QueueProtocolAPI* api,
                                 const rpc::QuarnelClient* grpcClient);

// err is errAPIEnv or carries a gRPC status code other than Unknown (2); an
// error without a code counts as Unknown.
bool IsGrpcError(const Error& err);
// err is errAPIEnv, ErrQueueTimeout, ErrQueueChannelFull or
// ErrIsQueueClosed.
bool IsQueueError(const Error& err);
// Sets the latch to 1 for a gRPC or queue error; gives err unchanged.
Error seterr(const Error& err, std::atomic<int32_t>* flag);

}  // namespace quarnel::api

#endif  // QUARNEL_CLIENT_API_API_H_
