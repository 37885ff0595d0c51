#include "types/rpc/rpc_client.h"

#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "base/init.h"
#include "base/mutex.h"
#include "base/quote.h"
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
// long as the call runs, so that a cancel reaches it.
class CallRegistration {
 public:
  CallRegistration(const CallContext& ctx, grpc::ClientContext* call)
      : ctx_(ctx), call_(call) {
    for (const auto& s : ctx_.cancel_) {
      MutexLock lock(s->mu);
      if (s->cancelled) cancelled_ = true;
      s->active.insert(call_);
    }
  }
  ~CallRegistration() {
    for (const auto& s : ctx_.cancel_) {
      MutexLock lock(s->mu);
      s->active.erase(call_);
    }
  }
  CallRegistration(const CallRegistration&) = delete;
  CallRegistration& operator=(const CallRegistration&) = delete;

  bool cancelled() const { return cancelled_; }

 private:
  const CallContext& ctx_;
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

class quarnelClient final : public QuarnelClient {
 public:
  explicit quarnelClient(ClientConn cc) : cc_(std::move(cc)), stub_(cc_) {}

#define QUARNEL_RPC_DEFINE(Call, Req, Resp)                                    \
  CallResult<::types::Resp> Call(                                              \
      const CallContext& ctx, const ::types::Req& in, const CallOptions& opts) \
      const override {                                                         \
    static const std::string path = std::string(kQuarnelMethodPrefix) + #Call; \
    return Invoke<::types::Resp>(ctx, path, in, opts);                         \
  }
  QUARNEL_RPC_CALLS(QUARNEL_RPC_DEFINE)
#undef QUARNEL_RPC_DEFINE

 private:
  template <typename Resp>
  CallResult<Resp> Invoke(const CallContext& ctx, const std::string& path,
                          const Message& in, const CallOptions& opts) const {
    auto out = std::make_unique<Resp>();
    if (Error err = Call(ctx, path, in, out.get(), opts)) {
      return {nullptr, err};
    }
    return {std::move(out), nullptr};
  }

  Error Call(const CallContext& ctx, const std::string& path, const Message& in,
             Message* out, const CallOptions& opts) const;

  ClientConn cc_;
  // The generic stub only reads the channel; it is safe to share.
  mutable grpc::GenericStub stub_;
};

Error quarnelClient::Call(const CallContext& ctx, const std::string& path,
                          const Message& in, Message* out,
                          const CallOptions& opts) const {
  if (!cc_)
    return StatusError(grpc::StatusCode::UNAVAILABLE, "no client connection");
  auto [bytes, enc_err] = codec::Encode(in);
  if (enc_err) {
    return StatusError(
        grpc::StatusCode::INTERNAL,
        fmt::format("grpc: error while marshaling: {}", enc_err.message()));
  }

  grpc::ClientContext call;
  if (ctx.deadline()) call.set_deadline(*ctx.deadline());
  if (Error err = AddMetadata(ctx, &call)) return err;
  for (const CallOption& o : opts) {
    if (o.before) o.before(call);
  }

  grpc::Status status;
  grpc::ByteBuffer reply;
  {
    CallRegistration reg(ctx, &call);
    if (reg.cancelled())
      return StatusError(grpc::StatusCode::CANCELLED, "context canceled");

    grpc::Slice slice(bytes);
    grpc::ByteBuffer request(&slice, 1);
    // A queue of the call's own, drained by this thread: the library's
    // threads only move bytes, and the call's results are filled in here.
    grpc::CompletionQueue cq;
    auto reader = stub_.PrepareUnaryCall(&call, path, request, &cq);
    reader->StartCall();
    reader->Finish(&reply, &status, reader.get());
    void* tag = nullptr;
    bool ok = false;
    cq.Next(&tag, &ok);
    reader.reset();
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
  }
  for (const CallOption& o : opts) {
    if (o.after) o.after(call);
  }

  if (!status.ok()) {
    return StatusError(static_cast<int>(status.error_code()),
                       status.error_message());
  }

  Error dec_err;
  grpc::Slice single;
  if (reply.TrySingleSlice(&single).ok()) {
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
