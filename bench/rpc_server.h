// An in-process stand-in for the node that answers every call at once with
// the same reply, serving all paths generically. Shared by the client
// benchmark and by the server that h2load is run against.
#ifndef QUARNEL_BENCH_RPC_SERVER_H_
#define QUARNEL_BENCH_RPC_SERVER_H_

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "types/rpc/rpc_client.h"

namespace quarnel::bench {

class LoopbackNode {
 public:
  // Listens on 127.0.0.1:port (0: the kernel chooses) and answers every
  // call with reply (the encoded response record). Each of `threads`
  // threads drives calls from a completion queue of its own, so a call is
  // answered on the thread that read it.
  LoopbackNode(int port, std::string reply, int threads = 4)
      : reply_(std::move(reply)) {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:" + std::to_string(port),
                       grpc::InsecureServerCredentials(), &port_);
    b.RegisterAsyncGenericService(&service_);
    for (int i = 0; i < threads; ++i) queues_.push_back(b.AddCompletionQueue());
    server_ = b.BuildAndStart();
    if (!server_) return;
    for (auto& q : queues_) {
      threads_.emplace_back([this, cq = q.get()] { Serve(cq); });
    }
  }
  ~LoopbackNode() {
    if (server_) {
      server_->Shutdown(std::chrono::system_clock::now() +
                        std::chrono::seconds(2));
    }
    {
      MutexLock lock(mu_);
      stopping_ = true;
    }
    for (auto& q : queues_) q->Shutdown();
    for (auto& t : threads_) t.join();
  }

  bool ok() const { return server_ != nullptr && port_ != 0; }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  struct Call {
    Call(LoopbackNode* node, grpc::ServerCompletionQueue* cq)
        : node(node), cq(cq), stream(&ctx) {
      node->service_.RequestCall(&ctx, &stream, cq, cq, this);
    }
    // Returns false when the call is over and may be deleted.
    bool Step(bool ok) {
      MutexLock lock(node->mu_);
      if (node->stopping_) return false;
      switch (state) {
        case kWaiting:
          if (!ok) return false;
          new Call(node, cq);
          state = kReading;
          stream.Read(&in, this);
          return true;
        case kReading: {
          state = kDone;
          if (!ok) {
            stream.Finish(
                grpc::Status(grpc::StatusCode::INTERNAL, "no request"), this);
            return true;
          }
          grpc::Slice s(node->reply_);
          out = grpc::ByteBuffer(&s, 1);
          stream.WriteAndFinish(out, grpc::WriteOptions(), grpc::Status::OK,
                                this);
          return true;
        }
        case kDone:
          return false;
      }
      return false;
    }

    enum { kWaiting, kReading, kDone } state = kWaiting;
    LoopbackNode* node;
    grpc::ServerCompletionQueue* cq;
    grpc::GenericServerContext ctx;
    grpc::GenericServerAsyncReaderWriter stream;
    grpc::ByteBuffer in, out;
  };

  void Serve(grpc::ServerCompletionQueue* cq) {
    {
      MutexLock lock(mu_);
      if (!stopping_) new Call(this, cq);
    }
    void* tag;
    bool ok;
    while (cq->Next(&tag, &ok)) {
      auto* call = static_cast<Call*>(tag);
      if (!call->Step(ok)) delete call;
    }
  }

  grpc::AsyncGenericService service_;
  std::string reply_;
  int port_ = 0;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::unique_ptr<grpc::Server> server_;
  std::vector<std::thread> threads_;
  // Guards stopping_: no operation may start on a queue once it is shut
  // down.
  Mutex mu_;
  bool stopping_ QUARNEL_GUARDED_BY(mu_) = false;
};
// A transaction shaped like a signed limit order of the load client: a
// 33-byte public key, a 71-byte DER signature, a 34-character address.
inline ::types::Transaction BenchTransaction() {
  ::types::Transaction tx;
  tx.set_execer("exchange");
  tx.set_payload(std::string(64, '\x5a'));
  auto* sig = tx.mutable_signature();
  sig->set_ty(1);
  sig->set_pubkey(std::string(33, '\x02'));
  sig->set_signature(std::string(71, '\x30'));
  tx.set_fee(100000);
  tx.set_nonce(4886718345123456789);
  tx.set_to("1BXvgjmBw1aBgmGn1hjfGyRkmN3krWpFP4");
  return tx;
}

// Reply{isOk: true, msg: a 32-byte hash}, as a node answers an accepted
// transaction.
inline std::string BenchReply() {
  return std::string("\x08\x01\x12\x20", 4) + std::string(32, '\x11');
}

}  // namespace quarnel::bench

#endif  // QUARNEL_BENCH_RPC_SERVER_H_
