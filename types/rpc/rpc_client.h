// Client side of the node's gRPC service "types.quarnel".
//
// Every call is unary: it encodes the request record with the project codec,
// sends the bytes on "/types.quarnel/<Call>" over one shared connection and
// decodes the answer into a new record owned by the caller. A client is never
// changed after it is made, so any number of threads may call through one
// client (and its one connection) at once.
//
// Each call comes in two forms. The blocking form returns the result; the
// asynchronous form (<Call>Async) returns at once and hands the result to a
// callback, so that one thread can keep many calls in flight on the one
// connection:
//
//   auto [conn, err] = rpc::DialInsecure("localhost:8802");
//   auto client = rpc::NewQuarnelClient(conn);
//   auto [reply, err2] = client->SendTransaction({}, tx);
//   client->SendTransactionAsync({}, tx, [](auto result) { ... });
#ifndef QUARNEL_TYPES_RPC_RPC_CLIENT_H_
#define QUARNEL_TYPES_RPC_RPC_CLIENT_H_

#include <grpc/compression.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "rpc.pb.h"
#include "types/codec/codec.h"

namespace quarnel::rpc {

// The calls of the service as X(Call, Request, Response), in the byte order
// of the call names (the order of the interface). Request and Response are
// record names in ::types. Use it to write code for every call at once, for
// example a fake client in a test.
#define QUARNEL_RPC_CALLS(X)                                 \
  X(CloseQueue, ReqNil, Reply)                               \
  X(CreateNoBalanceTransaction, NoBalanceTx, ReplySignRawTx) \
  X(CreateNoBalanceTxs, NoBalanceTxs, ReplySignRawTx)        \
  X(CreateRawTransaction, CreateTx, UnsignTx)                \
  X(CreateRawTxGroup, CreateTransactionGroup, UnsignTx)      \
  X(CreateTransaction, CreateTxIn, UnsignTx)                 \
  X(DumpPrivkey, ReqString, ReplyString)                     \
  X(ExecWallet, ChainExecutor, Reply)                        \
  X(GenSeed, GenSeedLang, ReplySeed)                         \
  X(GetAccounts, ReqNil, WalletAccounts)                     \
  X(GetAddrOverview, ReqAddr, AddrOverview)                  \
  X(GetAllExecBalance, ReqAllExecBalance, AllExecBalance)    \
  X(GetBalance, ReqBalance, Accounts)                        \
  X(GetBlockByHashes, ReqHashes, BlockDetails)               \
  X(GetBlockBySeq, Int64, BlockSeq)                          \
  X(GetBlockHash, ReqInt, ReplyHash)                         \
  X(GetBlockOverview, ReqHash, BlockOverview)                \
  X(GetBlocks, ReqBlocks, Reply)                             \
  X(GetFatalFailure, ReqNil, Int32)                          \
  X(GetFork, ReqKey, Int64)                                  \
  X(GetHeaders, ReqBlocks, Headers)                          \
  X(GetHexTxByHash, ReqHash, HexTx)                          \
  X(GetLastBlockSequence, ReqNil, Int64)                     \
  X(GetLastHeader, ReqNil, Header)                           \
  X(GetLastMemPool, ReqNil, ReplyTxList)                     \
  X(GetMemPool, ReqGetMempool, ReplyTxList)                  \
  X(GetParaTxByHeight, ReqParaTxByHeight, ParaTxDetails)     \
  X(GetParaTxByTitle, ReqParaTxByTitle, ParaTxDetails)       \
  X(GetPeerInfo, ReqNil, PeerList)                           \
  X(GetProperFee, ReqProperFee, ReplyProperFee)              \
  X(GetSeed, GetSeedByPw, ReplySeed)                         \
  X(GetSequenceByHash, ReqHash, Int64)                       \
  X(GetTransactionByAddr, ReqAddr, ReplyTxInfos)             \
  X(GetTransactionByHashes, ReqHashes, TransactionDetails)   \
  X(GetWalletStatus, ReqNil, WalletStatus)                   \
  X(ImportPrivkey, ReqWalletImportPrivkey, WalletAccount)    \
  X(IsNtpClockSync, ReqNil, Reply)                           \
  X(IsSync, ReqNil, Reply)                                   \
  X(LoadParaTxByTitle, ReqHeightByTitle, ReplyHeightByTitle) \
  X(Lock, ReqNil, Reply)                                     \
  X(MergeBalance, ReqWalletMergeBalance, ReplyHashes)        \
  X(NetInfo, ReqNil, NodeNetInfo)                            \
  X(NewAccount, ReqNewAccount, WalletAccount)                \
  X(QueryChain, ChainExecutor, Reply)                        \
  X(QueryConsensus, ChainExecutor, Reply)                    \
  X(QueryRandNum, ReqRandHash, ReplyHash)                    \
  X(QueryTransaction, ReqHash, TransactionDetail)            \
  X(SaveSeed, SaveSeedByPw, Reply)                           \
  X(SendToAddress, ReqWalletSendToAddress, ReplyHash)        \
  X(SendTransaction, Transaction, Reply)                     \
  X(SetLabl, ReqWalletSetLabel, WalletAccount)               \
  X(SetPasswd, ReqWalletSetPasswd, Reply)                    \
  X(SetTxFee, ReqWalletSetFee, Reply)                        \
  X(SignRawTx, ReqSignRawTx, ReplySignRawTx)                 \
  X(UnLock, WalletUnLock, Reply)                             \
  X(Version, ReqNil, VersionInfo)                            \
  X(WalletTransactionList, ReqWalletTransactionList, WalletTxDetails)

// The prefix of every method path: "/" and the service's full name.
inline constexpr char kQuarnelMethodPrefix[] = "/types.quarnel/";

// ---------------------------------------------------------------------------
// Call context

// Cancels the calls of the contexts made with it. Copies share one state.
class Canceller {
 public:
  // Cancels every call of its contexts that is in flight and makes later
  // calls fail at once with code Canceled. Safe from any thread; repeating
  // does nothing.
  void Cancel() const;

 private:
  friend class CallContext;
  friend class CallRegistration;
  struct State;
  explicit Canceller(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// The context of one call: deadline, cancellation and metadata. The empty
// context (CallContext{}) has no deadline, is never cancelled and adds no
// metadata. Contexts are values; the With* operations return a derived
// context and leave this one as it is.
class CallContext {
 public:
  using Clock = std::chrono::system_clock;

  CallContext() = default;

  // A context whose deadline is the earlier of this one's and d.
  CallContext WithDeadline(Clock::time_point d) const;
  CallContext WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }
  // A context that also sends the metadata pair. The key is taken in lower
  // case; a value of a key ending in "-bin" may hold any bytes.
  CallContext WithMetadata(std::string key, std::string value) const;
  // A context that is cancelled by the returned canceller as well as by
  // everything that cancels this one.
  std::pair<CallContext, Canceller> WithCancel() const;

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  const std::vector<std::pair<std::string, std::string>>& metadata() const {
    return metadata_;
  }
  bool cancelled() const;

 private:
  friend class CallRegistration;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::pair<std::string, std::string>> metadata_;
  std::vector<std::shared_ptr<Canceller::State>> cancel_;
};

// ---------------------------------------------------------------------------
// Call settings

// One per-call setting, applied to the gRPC call before it starts and, for
// settings that read results, after it ends.
struct CallOption {
  std::function<void(grpc::ClientContext&)> before;
  std::function<void(const grpc::ClientContext&)> after;
};
using CallOptions = std::vector<CallOption>;

using Metadata = std::multimap<std::string, std::string>;

// Waits for the connection to become ready instead of failing at once when
// the node cannot be reached (the default is to fail at once).
CallOption WaitForReady(bool wait = true);
// Compresses the request with the algorithm.
CallOption UseCompressor(grpc_compression_algorithm algorithm);
// Sends the credentials with the call.
CallOption PerRPCCredentials(std::shared_ptr<grpc::CallCredentials> creds);
// Stores the node's header (initial metadata) / trailer metadata of the call
// into *out when the call ends. *out must outlive the call.
CallOption Header(Metadata* out);
CallOption Trailer(Metadata* out);

// ---------------------------------------------------------------------------
// Errors of calls

// The name of a gRPC status code ("OK", "Canceled", ... "Unauthenticated");
// "Code(<n>)" for a number without a name.
std::string CodeName(int code);

// The error of a call that ended with status code and message: its code() is
// the code and its text "rpc error: code = <CodeName> desc = <message>".
Error StatusError(int code, std::string_view message);

// The status code of an error: 0 (OK) for nil, the error's code when it
// carries one, else 2 (Unknown).
int Code(const Error& err);

// ---------------------------------------------------------------------------
// Client

// A client connection. It is shared: the client keeps using it but never
// closes it.
using ClientConn = std::shared_ptr<grpc::ChannelInterface>;

// Opens a connection without transport security to target ("host:port").
// It does not wait for the node and does not fail when none is listening;
// the first call connects. It fails only when no connection object can be
// made.
Result<ClientConn> DialInsecure(const std::string& target);

template <typename T>
using CallResult = Result<std::unique_ptr<T>>;

// Receives the result of an asynchronous call: the new response record, or
// no record and the call's error.
template <typename T>
using CallCallback = std::function<void(CallResult<T>)>;

// The client of the node service: one operation per call. Each takes the
// call context, the request record (only read, never changed) and the call
// settings, and yields a new response record or the call's error (and no
// record). An answer that carries a failure inside its record (a Reply with
// isOk false) is a successful call.
//
// Asynchronous form, <Call>Async(ctx, in, opts, done): the same call, with
// the same results and error texts, handed to done instead of returned.
// - It does not wait for the node. The request is encoded and the call
//   settings' `before` parts are applied before it returns, so the caller
//   may change or drop the request, the context and the settings at once.
// - done runs exactly once. A call that fails before it is sent (request
//   not encodable, metadata refused, no connection, context already
//   cancelled, client being destroyed) runs done on the calling thread
//   before <Call>Async returns.
// - Every other call runs done later on the client's own thread, made on its
//   first asynchronous call, which also drives the calls' network work; all
//   callbacks of one client run there one after another. done should
//   therefore return soon (while it runs, no other call of the client
//   finishes); it may start further calls. A stop or other exception
//   escaping it ends the process as one escaping a task does ("panic:
//   <message>", status 2). The settings' `after` parts (Header, Trailer) run
//   on that thread just before done, so their targets must live until done
//   runs.
// - Any number of threads may start calls at once; results arrive in any
//   order.
// - Destroying the node client (dropping its last shared_ptr) cancels every
//   asynchronous call still in flight, whose done then gets code Canceled,
//   waits until every done has returned and stops the client's thread.
//   Destroyed inside one of its own callbacks, it cannot wait: the other
//   callbacks then run after the destructor has returned, and the thread
//   ends by itself after the last of them.
// The interface's default form makes the blocking call and then runs done
// on the calling thread; the node client replaces it for every call.
class QuarnelClient {
 public:
  virtual ~QuarnelClient() = default;

#define QUARNEL_RPC_DECLARE(Call, Req, Resp)                                   \
  virtual CallResult<::types::Resp> Call(                                      \
      const CallContext& ctx, const ::types::Req& in, const CallOptions& opts) \
      const = 0;                                                               \
  CallResult<::types::Resp> Call(const CallContext& ctx,                       \
                                 const ::types::Req& in) const {               \
    return Call(ctx, in, CallOptions{});                                       \
  }                                                                            \
  virtual void Call##Async(const CallContext& ctx, const ::types::Req& in,     \
                           const CallOptions& opts,                            \
                           CallCallback<::types::Resp> done) const {           \
    done(Call(ctx, in, opts));                                                 \
  }                                                                            \
  void Call##Async(const CallContext& ctx, const ::types::Req& in,             \
                   CallCallback<::types::Resp> done) const {                   \
    Call##Async(ctx, in, CallOptions{}, std::move(done));                      \
  }
  QUARNEL_RPC_CALLS(QUARNEL_RPC_DECLARE)
#undef QUARNEL_RPC_DECLARE
};

// A client whose every call goes over cc. It makes no call, does not look at
// cc and cannot fail. It registers each call's path with cc once (nothing is
// sent), so that calls need not pass it as a new text each time.
std::shared_ptr<QuarnelClient> NewQuarnelClient(ClientConn cc);

// Sends the gRPC library's own log output nowhere. NewQuarnelClient and
// DialInsecure do it too, and it runs at start-up; calling again does
// nothing.
void SilenceGrpcLogging();

}  // namespace quarnel::rpc

#endif  // QUARNEL_TYPES_RPC_RPC_CLIENT_H_
