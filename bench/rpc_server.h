// An in-process stand-in for the node that answers every call at once with
// the same reply, serving all paths generically. Shared by the client
// benchmark and by the server that h2load is run against.
#ifndef QUARNEL_BENCH_RPC_SERVER_H_
#define QUARNEL_BENCH_RPC_SERVER_H_

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <chrono>
#include <memory>
#include <string>

#include "types/rpc_client.h"

namespace quarnel::bench {

class LoopbackNode {
 public:
  // Listens on 127.0.0.1:port (0: the kernel chooses) and answers every
  // call with reply (the encoded response record).
  LoopbackNode(int port, std::string reply)
      : service_(&reply_), reply_(std::move(reply)) {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:" + std::to_string(port),
                       grpc::InsecureServerCredentials(), &port_);
    b.RegisterCallbackGenericService(&service_);
    server_ = b.BuildAndStart();
  }
  ~LoopbackNode() {
    if (server_) {
      server_->Shutdown(std::chrono::system_clock::now() +
                        std::chrono::seconds(2));
    }
  }

  bool ok() const { return server_ != nullptr && port_ != 0; }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(const std::string* reply) : reply_(reply) {
      StartRead(&in_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      grpc::Slice s(*reply_);
      out_ = grpc::ByteBuffer(&s, 1);
      StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
    }
    void OnDone() override { delete this; }

   private:
    const std::string* reply_;
    grpc::ByteBuffer in_, out_;
  };

  class Service : public grpc::CallbackGenericService {
   public:
    explicit Service(const std::string* reply) : reply_(reply) {}
    grpc::ServerGenericBidiReactor* CreateReactor(
        grpc::GenericCallbackServerContext*) override {
      return new Reactor(reply_);
    }

   private:
    const std::string* reply_;
  };

  Service service_;
  std::string reply_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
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
