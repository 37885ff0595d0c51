// SendTransaction through one client (one connection) into an in-process
// node that answers at once, with 1, 8 and 64 calling threads. The bare
// generic-stub case sends the same pre-encoded bytes without the client, so
// the difference is the client's own cost (encoding, decoding, errors).
#include <benchmark/benchmark.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>

#include <cstdlib>
#include <memory>

#include "bench/rpc_server.h"
#include "testing/must.h"
#include "types/codec/codec.h"
#include "types/rpc/rpc_client.h"

namespace quarnel::bench {
namespace {

struct Setup {
  LoopbackNode node{0, BenchReply()};
  rpc::ClientConn conn;
  std::shared_ptr<rpc::QuarnelClient> client;
  ::types::Transaction tx = BenchTransaction();
  std::string tx_bytes;

  Setup() {
    auto [c, err] = rpc::DialInsecure(node.target());
    if (err || !node.ok()) std::abort();
    conn = c;
    client = rpc::NewQuarnelClient(conn);
    tx_bytes = Must(codec::Encode(tx));
  }
};

Setup& Shared() {
  static Setup* s = new Setup();
  return *s;
}

void BM_SendTransaction(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    auto [reply, err] = s.client->SendTransaction({}, s.tx);
    if (err || !reply->isok()) {
      state.SkipWithError(err.message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTransaction)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime();

// The same call made the same way with gRPC's generic stub alone:
// pre-encoded request, reply left undecoded.
void BM_GenericStubBare(benchmark::State& state) {
  Setup& s = Shared();
  grpc::GenericStub stub(s.conn);
  const std::string path = "/types.quarnel/SendTransaction";
  for (auto _ : state) {
    grpc::ClientContext ctx;
    grpc::Slice slice(s.tx_bytes);
    grpc::ByteBuffer req(&slice, 1), resp;
    grpc::Status status;
    grpc::CompletionQueue cq;
    auto reader = stub.PrepareUnaryCall(&ctx, path, req, &cq);
    reader->StartCall();
    reader->Finish(&resp, &status, reader.get());
    void* tag;
    bool ok;
    cq.Next(&tag, &ok);
    reader.reset();
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
    if (!status.ok()) {
      state.SkipWithError(status.error_message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenericStubBare)
    ->Threads(1)
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime();

// The client's work around the call, without the network.
void BM_EncodeTransaction(benchmark::State& state) {
  ::types::Transaction tx = BenchTransaction();
  size_t n = 0;
  for (auto _ : state) {
    auto r = codec::Encode(tx);
    n = r.value.size();
    benchmark::DoNotOptimize(r.value);
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_EncodeTransaction);

}  // namespace
}  // namespace quarnel::bench
