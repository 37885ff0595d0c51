#include "types/rpc/rpc_client.h"

#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include "base/init.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "base/race_check.h"
#include "base/stop.h"
#include "rpc.grpc.pb.h"

namespace quarnel::rpc {

using google::protobuf::Message;

// The table must agree with the schema: each entry names a method of the
// generated stub with exactly these request and response records.
#define QUARNEL_RPC_CHECK(Call, Req, Resp)                                \
  static_assert(                                                          \
      std::is_member_function_pointer_v<                                  \
          decltype(static_cast<grpc::Status (::types::quarnel::Stub::*)(  \
                       grpc::ClientContext*, const ::types::Req&,         \
                       ::types::Resp*)>(&::types::quarnel::Stub::Call))>, \
      #Call);
QUARNEL_RPC_CALLS(QUARNEL_RPC_CHECK)
#undef QUARNEL_RPC_CHECK

// ---------------------------------------------------------------------------
// Logging of the gRPC library

namespace {

void DropGrpcLog(gpr_log_func_args*) {}

}  // namespace

void SilenceGrpcLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting the threshold first also keeps the library from taking it from
    // its environment variable when it starts.
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    gpr_set_log_function(DropGrpcLog);
  });
}

QUARNEL_INIT_STEP(kInitRankRecords, SilenceGrpcLogging);

// ---------------------------------------------------------------------------
// Errors

std::string CodeName(int code) {
  static constexpr const char* kNames[] = {
      "OK",
      "Canceled",
      "Unknown",
      "InvalidArgument",
      "DeadlineExceeded",
      "NotFound",
      "AlreadyExists",
      "PermissionDenied",
      "ResourceExhausted",
      "FailedPrecondition",
      "Aborted",
      "OutOfRange",
      "Unimplemented",
      "Internal",
      "Unavailable",
      "DataLoss",
      "Unauthenticated",
  };
  // Indexed by grpc::StatusCode.
  static_assert(std::size(kNames) == grpc::StatusCode::UNAUTHENTICATED + 1);
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) {
    return kNames[code];
  }
  return fmt::format("Code({})", code);
}

Error StatusError(int code, std::string_view message) {
  return NewCodedError(code, fmt::format("rpc error: code = {} desc = {}",
                                         CodeName(code), message));
}

int Code(const Error& err) {
  if (err.ok()) return 0;
  return err.code() >= 0 ? err.code() : grpc::StatusCode::UNKNOWN;
}

// ---------------------------------------------------------------------------
// Call context

struct Canceller::State {
  Mutex mu;
  bool cancelled QUARNEL_GUARDED_BY(mu) = false;
  std::unordered_set<grpc::ClientContext*> active QUARNEL_GUARDED_BY(mu);
};

void Canceller::Cancel() const {
  MutexLock lock(state_->mu);
  if (state_->cancelled) return;
  state_->cancelled = true;
  for (grpc::ClientContext* c : state_->active) c->TryCancel();
}

CallContext CallContext::WithDeadline(Clock::time_point d) const {
  CallContext c = *this;
  if (!c.deadline_ || d < *c.deadline_) c.deadline_ = d;
  return c;
}

CallContext CallContext::WithMetadata(std::string key,
                                      std::string value) const {
  CallContext c = *this;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) {
    return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  });
  c.metadata_.emplace_back(std::move(key), std::move(value));
  return c;
}

std::pair<CallContext, Canceller> CallContext::WithCancel() const {
  auto state = std::make_shared<Canceller::State>();
  CallContext c = *this;
  c.cancel_.push_back(state);
  return {std::move(c), Canceller(std::move(state))};
}

bool CallContext::cancelled() const {
  for (const auto& s : cancel_) {
    MutexLock lock(s->mu);
    if (s->cancelled) return true;
  }
  return false;
}

// Files a call's gRPC context with the cancellers of its call context for as
// long as the call runs, so that a cancel reaches it. It keeps the cancellers
// itself, so an asynchronous call may outlive the caller's context.
class CallRegistration {
 public:
  CallRegistration(const CallContext& ctx, grpc::ClientContext* call)
      : cancel_(ctx.cancel_), call_(call) {
    for (const auto& s : cancel_) {
      MutexLock lock(s->mu);
      if (s->cancelled) cancelled_ = true;
      s->active.insert(call_);
    }
  }
  ~CallRegistration() { Release(); }
  CallRegistration(const CallRegistration&) = delete;
  CallRegistration& operator=(const CallRegistration&) = delete;

  bool cancelled() const { return cancelled_; }

  // Takes the call off the cancellers' lists; a cancel no longer reaches it.
  void Release() {
    for (const auto& s : cancel_) {
      MutexLock lock(s->mu);
      s->active.erase(call_);
    }
    cancel_.clear();
  }

 private:
  std::vector<std::shared_ptr<Canceller::State>> cancel_;
  grpc::ClientContext* call_;
  bool cancelled_ = false;
};

// ---------------------------------------------------------------------------
// Call settings

CallOption WaitForReady(bool wait) {
  return {[wait](grpc::ClientContext& c) { c.set_wait_for_ready(wait); },
          nullptr};
}

CallOption UseCompressor(grpc_compression_algorithm algorithm) {
  return {[algorithm](grpc::ClientContext& c) {
            c.set_compression_algorithm(algorithm);
          },
          nullptr};
}

CallOption PerRPCCredentials(std::shared_ptr<grpc::CallCredentials> creds) {
  return {[creds](grpc::ClientContext& c) { c.set_credentials(creds); },
          nullptr};
}

namespace {

void CopyMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& from,
                  Metadata* to) {
  to->clear();
  for (const auto& [k, v] : from) {
    to->emplace(std::string(k.data(), k.size()),
                std::string(v.data(), v.size()));
  }
}

}  // namespace

CallOption Header(Metadata* out) {
  return {nullptr, [out](const grpc::ClientContext& c) {
            CopyMetadata(c.GetServerInitialMetadata(), out);
          }};
}

CallOption Trailer(Metadata* out) {
  return {nullptr, [out](const grpc::ClientContext& c) {
            CopyMetadata(c.GetServerTrailingMetadata(), out);
          }};
}

// ---------------------------------------------------------------------------
// Client

namespace {

// Headers that the transport writes itself; a caller's pair under one of
// these names is left out.
bool ReservedHeader(std::string_view key) {
  static constexpr std::string_view kReserved[] = {"content-type",
                                                   "user-agent",
                                                   "grpc-message-type",
                                                   "grpc-encoding",
                                                   "grpc-message",
                                                   "grpc-status",
                                                   "grpc-timeout",
                                                   "grpc-status-details-bin",
                                                   "te"};
  return std::find(std::begin(kReserved), std::end(kReserved), key) !=
         std::end(kReserved);
}

// Metadata the library would refuse is turned into an error of the call
// here: handed to the library it aborts the process.
Error AddMetadata(const CallContext& ctx, grpc::ClientContext* call) {
  for (const auto& [key, value] : ctx.metadata()) {
    if (ReservedHeader(key)) continue;
    bool key_ok = !key.empty();
    for (unsigned char ch : key) {
      if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == '-' ||
            ch == '_' || ch == '.')) {
        key_ok = false;
      }
    }
    if (!key_ok) {
      return StatusError(
          grpc::StatusCode::INTERNAL,
          fmt::format("header key {} contains illegal characters not in "
                      "[0-9a-z-_.]",
                      Quote(key)));
    }
    bool binary = key.ends_with("-bin");
    if (!binary) {
      for (unsigned char ch : value) {
        if (ch < 0x20 || ch > 0x7e) {
          return StatusError(grpc::StatusCode::INTERNAL,
                             fmt::format("header key {} contains value with "
                                         "non-printable ASCII characters",
                                         Quote(key)));
        }
      }
    }
    call->AddMetadata(key, value);
  }
  return nullptr;
}

// The calls by number, in the order of the table.
enum CallId {
#define QUARNEL_RPC_ID(Call, Req, Resp) k##Call,
  QUARNEL_RPC_CALLS(QUARNEL_RPC_ID)
#undef QUARNEL_RPC_ID
      kCallCount
};

constexpr const char* kMethodPaths[] = {
#define QUARNEL_RPC_PATH(Call, Req, Resp) "/types.quarnel/" #Call,
    QUARNEL_RPC_CALLS(QUARNEL_RPC_PATH)
#undef QUARNEL_RPC_PATH
};
static_assert(std::string_view(kMethodPaths[kCloseQueue])
                  .starts_with(kQuarnelMethodPrefix));

// The text that gRPC's blocking call puts in place of an OK status when the
// node sent no message at all. Both forms read such an answer as an empty
// record, as the library's asynchronous call reports it.
constexpr std::string_view kNoMessageText =
    "No message returned for unary request";

Error EncodeRequest(const Message& in, grpc::ByteBuffer* out) {
  auto [bytes, err] = codec::Encode(in);
  if (err) {
    return StatusError(
        grpc::StatusCode::INTERNAL,
        fmt::format("grpc: error while marshaling: {}", err.message()));
  }
  grpc::Slice slice(bytes);
  *out = grpc::ByteBuffer(&slice, 1);
  return nullptr;
}

// Deadline, metadata and the settings' `before` parts.
Error SetUpCall(const CallContext& ctx, const CallOptions& opts,
                grpc::ClientContext* call) {
  if (ctx.deadline()) call->set_deadline(*ctx.deadline());
  if (Error err = AddMetadata(ctx, call)) return err;
  for (const CallOption& o : opts) {
    if (o.before) o.before(*call);
  }
  return nullptr;
}

// The call's error for its status, or the decoded answer in *out.
Error FinishCall(const grpc::Status& status, const grpc::ByteBuffer& reply,
                 Message* out) {
  if (!status.ok()) {
    return StatusError(static_cast<int>(status.error_code()),
                       status.error_message());
  }
  Error dec_err;
  grpc::Slice single;
  if (reply.Valid() && reply.TrySingleSlice(&single).ok()) {
    dec_err = codec::Decode(
        std::string_view(reinterpret_cast<const char*>(single.begin()),
                         single.size()),
        out);
  } else {
    std::vector<grpc::Slice> slices;
    std::string joined;
    if (reply.Valid() && reply.Dump(&slices).ok()) {
      for (const auto& s : slices) {
        joined.append(reinterpret_cast<const char*>(s.begin()), s.size());
      }
    }
    dec_err = codec::Decode(joined, out);
  }
  if (dec_err) {
    return StatusError(
        grpc::StatusCode::INTERNAL,
        fmt::format("grpc: failed to unmarshal the received message: {}",
                    dec_err.message()));
  }
  return nullptr;
}

class AsyncCall;

// What a client shares with its asynchronous calls: the calls' registered
// methods, the calls in flight (to cancel when the client goes), and one
// completion queue with the thread that drains it, made on the first
// asynchronous call. All calls of the client are started on that queue, and
// their callbacks run on that thread. The thread holds the core, and so does
// each call, so it lives until the client, its calls and the thread are
// gone.
class ClientCore : public std::enable_shared_from_this<ClientCore> {
 public:
  explicit ClientCore(const ClientConn& cc) {
    if (!cc) return;
    methods_.reserve(kCallCount);
    for (const char* path : kMethodPaths) {
      methods_.emplace_back(path, grpc::internal::RpcMethod::NORMAL_RPC, cc);
    }
  }
  ~ClientCore() {
    // Joined or detached by Close, or never started.
    if (pump_.joinable()) pump_.detach();
  }

  // Valid while the connection lives, which outlives every call start.
  const grpc::internal::RpcMethod& method(CallId id) const {
    return methods_[id];
  }

  // Counts a call in and gives the queue to start it on; null, with
  // *err set, when the client is going or the thread cannot start.
  grpc::CompletionQueue* Enter(AsyncCall* call, Error* err);
  // Takes a call off the list to cancel once its callback has returned.
  void Forget(AsyncCall* call);
  // Counts a call out once all of it is gone.
  void Finished();
  // Cancels every call in flight, lets their callbacks run and stops the
  // thread. It waits for all of that, unless it runs inside one of the
  // callbacks: then the thread finishes on its own afterwards.
  void Close();

 private:
  void Pump();
  // With mu_ held: shuts the queue down once nothing can use it any more.
  void MaybeShutdown();

  std::vector<grpc::internal::RpcMethod> methods_;

  Mutex mu_;
  bool closing_ = false;
  std::unordered_set<AsyncCall*> in_flight_;  // to cancel
  size_t unfinished_ = 0;
  std::unique_ptr<grpc::CompletionQueue> cq_;
  bool cq_shut_ = false;
  std::thread pump_;
};

// The core whose callback this thread is running, if any.
thread_local const ClientCore* running_callback = nullptr;

// One asynchronous call, from its start until its callback has returned. It
// owns itself once started and deletes itself at the end.
class AsyncCall {
 public:
  explicit AsyncCall(std::shared_ptr<ClientCore> core)
      : core_(std::move(core)) {}
  virtual ~AsyncCall() = default;
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  grpc::ClientContext& context() { return call_; }

  // Files the call with the context's cancellers; false when one of them
  // has cancelled already.
  bool Register(const CallContext& ctx) {
    reg_.emplace(ctx, &call_);
    return !reg_->cancelled();
  }

  // Keeps the settings' `after` parts for the end of the call.
  void KeepAfter(const CallOptions& opts) {
    for (const CallOption& o : opts) {
      if (o.after) after_.push_back(o.after);
    }
  }

  // Hands the call to the library; Done runs on the client's thread when
  // the call ends. An error, with nothing started, when the client is going
  // or its thread cannot start.
  Error Start(grpc::ChannelInterface* cc, CallId id,
              const grpc::ByteBuffer& request) {
    Error err;
    grpc::CompletionQueue* cq = core_->Enter(this, &err);
    if (!cq) return err;
    // The call is handed to the client's thread inside the library, where
    // the race checker cannot see it: everything written into the call so
    // far comes before Done.
    HandOver(this);
    // The reader lives in the call's own memory; its delete does nothing.
    std::unique_ptr<grpc::ClientAsyncResponseReader<grpc::ByteBuffer>> reader(
        grpc::internal::ClientAsyncResponseReaderHelper::Create<
            grpc::ByteBuffer, grpc::ByteBuffer>(cc, cq, core_->method(id),
                                                &call_, request));
    reader->StartCall();
    reader->Finish(&reply_, &status_, this);
    return nullptr;
  }

  // Runs when the call has ended, on the client's thread.
  void Done() {
    TakeOver(this);
    if (reg_) reg_->Release();
    for (const auto& after : after_) after(call_);
    std::shared_ptr<ClientCore> core = core_;
    const ClientCore* outer = running_callback;
    running_callback = core.get();
    Deliver(status_, reply_);
    running_callback = outer;
    core->Forget(this);
    delete this;
    core->Finished();
  }

 protected:
  // Runs the caller's callback with the call's error or decoded answer.
  virtual void Deliver(const grpc::Status& status,
                       const grpc::ByteBuffer& reply) = 0;

 private:
  std::shared_ptr<ClientCore> core_;
  grpc::ClientContext call_;
  std::optional<CallRegistration> reg_;
  std::vector<std::function<void(const grpc::ClientContext&)>> after_;
  grpc::ByteBuffer reply_;
  grpc::Status status_;
};

grpc::CompletionQueue* ClientCore::Enter(AsyncCall* call, Error* err) {
  MutexLock lock(mu_);
  if (closing_) {
    *err = StatusError(grpc::StatusCode::CANCELLED, "client is closing");
    return nullptr;
  }
  if (!cq_) {
    auto cq = std::make_unique<grpc::CompletionQueue>();
    try {
      pump_ = std::thread([self = shared_from_this()] { self->Pump(); });
    } catch (const std::system_error& e) {
      cq->Shutdown();
      *err = StatusError(
          grpc::StatusCode::UNAVAILABLE,
          fmt::format("cannot start the client's thread: {}", e.what()));
      return nullptr;
    }
    cq_ = std::move(cq);
  }
  in_flight_.insert(call);
  ++unfinished_;
  return cq_.get();
}

void ClientCore::Forget(AsyncCall* call) {
  MutexLock lock(mu_);
  in_flight_.erase(call);
}

void ClientCore::Finished() {
  MutexLock lock(mu_);
  --unfinished_;
  MaybeShutdown();
}

void ClientCore::MaybeShutdown() {
  if (closing_ && unfinished_ == 0 && cq_ && !cq_shut_) {
    cq_shut_ = true;
    cq_->Shutdown();
  }
}

void ClientCore::Close() {
  {
    MutexLock lock(mu_);
    closing_ = true;
    // Completions reach the callbacks only through the thread's queue, so
    // no callback runs inside TryCancel.
    for (AsyncCall* call : in_flight_) call->context().TryCancel();
    MaybeShutdown();
  }
  if (!pump_.joinable()) return;
  if (running_callback == this) {
    pump_.detach();
  } else {
    pump_.join();
  }
}

void ClientCore::Pump() {
  // The queue is set before the thread can see a call; reading it under the
  // lock orders that.
  grpc::CompletionQueue* cq;
  {
    MutexLock lock(mu_);
    cq = cq_.get();
  }
  void* tag = nullptr;
  bool ok = false;
  while (cq->Next(&tag, &ok)) static_cast<AsyncCall*>(tag)->Done();
}

template <typename Resp>
class TypedAsyncCall final : public AsyncCall {
 public:
  TypedAsyncCall(std::shared_ptr<ClientCore> core, CallCallback<Resp> done)
      : AsyncCall(std::move(core)), done_(std::move(done)) {}

  // Ends a call that was never started: runs the callback with err on this
  // thread.
  static void Fail(std::unique_ptr<TypedAsyncCall> call, Error err) {
    CallCallback<Resp> done = std::move(call->done_);
    call.reset();
    done({nullptr, err});
  }

 private:
  void Deliver(const grpc::Status& status,
               const grpc::ByteBuffer& reply) override {
    // The callback, and whatever it holds, is gone before the call counts as
    // finished, so nothing of the caller's is touched after the client's
    // destructor returns.
    CallCallback<Resp> done = std::move(done_);
    auto out = std::make_unique<Resp>();
    Error err = FinishCall(status, reply, out.get());
    if (err) out.reset();
    // A stop escaping the callback ends the process as one escaping a task
    // does; the library would swallow it.
    RunGuarded([&] { done({std::move(out), err}); });
  }

  CallCallback<Resp> done_;
};

class quarnelClient final : public QuarnelClient {
 public:
  explicit quarnelClient(ClientConn cc)
      : cc_(std::move(cc)), core_(std::make_shared<ClientCore>(cc_)) {}
  ~quarnelClient() override { core_->Close(); }

#define QUARNEL_RPC_DEFINE(Call, Req, Resp)                                    \
  CallResult<::types::Resp> Call(                                              \
      const CallContext& ctx, const ::types::Req& in, const CallOptions& opts) \
      const override {                                                         \
    return Invoke<::types::Resp>(k##Call, ctx, in, opts);                      \
  }                                                                            \
  void Call##Async(const CallContext& ctx, const ::types::Req& in,             \
                   const CallOptions& opts, CallCallback<::types::Resp> done)  \
      const override {                                                         \
    InvokeAsync<::types::Resp>(k##Call, ctx, in, opts, std::move(done));       \
  }
  QUARNEL_RPC_CALLS(QUARNEL_RPC_DEFINE)
#undef QUARNEL_RPC_DEFINE

 private:
  template <typename Resp>
  CallResult<Resp> Invoke(CallId id, const CallContext& ctx, const Message& in,
                          const CallOptions& opts) const {
    auto out = std::make_unique<Resp>();
    if (Error err = Call(id, ctx, in, out.get(), opts)) {
      return {nullptr, err};
    }
    return {std::move(out), nullptr};
  }

  Error Call(CallId id, const CallContext& ctx, const Message& in, Message* out,
             const CallOptions& opts) const;

  template <typename Resp>
  void InvokeAsync(CallId id, const CallContext& ctx, const Message& in,
                   const CallOptions& opts, CallCallback<Resp> done) const {
    using Typed = TypedAsyncCall<Resp>;
    if (!cc_) {
      done({nullptr, StatusError(grpc::StatusCode::UNAVAILABLE,
                                 "no client connection")});
      return;
    }
    grpc::ByteBuffer request;
    if (Error err = EncodeRequest(in, &request)) {
      done({nullptr, err});
      return;
    }
    auto call = std::make_unique<Typed>(core_, std::move(done));
    if (Error err = SetUpCall(ctx, opts, &call->context())) {
      Typed::Fail(std::move(call), err);
      return;
    }
    if (!call->Register(ctx)) {
      Typed::Fail(std::move(call),
                  StatusError(grpc::StatusCode::CANCELLED, "context canceled"));
      return;
    }
    call->KeepAfter(opts);
    if (Error err = call->Start(cc_.get(), id, request)) {
      Typed::Fail(std::move(call), err);
      return;
    }
    call.release();  // it deletes itself when it ends
  }

  ClientConn cc_;
  std::shared_ptr<ClientCore> core_;
};

Error quarnelClient::Call(CallId id, const CallContext& ctx, const Message& in,
                          Message* out, const CallOptions& opts) const {
  if (!cc_)
    return StatusError(grpc::StatusCode::UNAVAILABLE, "no client connection");
  grpc::ByteBuffer request;
  if (Error err = EncodeRequest(in, &request)) return err;

  grpc::ClientContext call;
  if (Error err = SetUpCall(ctx, opts, &call)) return err;

  grpc::Status status;
  grpc::ByteBuffer reply;
  {
    CallRegistration reg(ctx, &call);
    if (reg.cancelled())
      return StatusError(grpc::StatusCode::CANCELLED, "context canceled");
    // The library's own blocking call, as generated stubs make it, on the
    // registered method.
    status =
        grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
            cc_.get(), core_->method(id), &call, request, &reply);
  }
  for (const CallOption& o : opts) {
    if (o.after) o.after(call);
  }
  if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED &&
      !reply.Valid() && status.error_message() == kNoMessageText) {
    status = grpc::Status::OK;
  }
  return FinishCall(status, reply, out);
}

}  // namespace

Result<ClientConn> DialInsecure(const std::string& target) {
  SilenceGrpcLogging();
  std::shared_ptr<grpc::Channel> ch =
      grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  if (!ch)
    return {nullptr,
            Errorf("grpc: cannot make a connection to {}", Quote(target))};
  return {std::move(ch), nullptr};
}

std::shared_ptr<QuarnelClient> NewQuarnelClient(ClientConn cc) {
  SilenceGrpcLogging();
  return std::make_shared<quarnelClient>(std::move(cc));
}

}  // namespace quarnel::rpc
