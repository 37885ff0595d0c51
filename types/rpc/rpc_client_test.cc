/*
 * These tests run the generated RPC client against an in-process gRPC server, and compare what
 * goes over the wire and what comes back with values written out by hand. FakeNode records each
 * request and answers through a handler that the test supplies. One table of expected operations
 * is checked against the service descriptor, the blocking calls and the asynchronous calls. The
 * asynchronous tests collect callbacks in Outcome (one call) or Tally (many calls), and must wait
 * on these before their locals go out of scope, because the callbacks refer to them. The last
 * tests cover error codes, the end of the process on a panic, and the absence of library log
 * output, for which the test binary runs itself again.
 */
#include "types/rpc/rpc_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/race_check.h"
#include "base/stop.h"
#include "testing/hex.h"

// The gRPC libraries of the system are not built for the race checker, so
// their own accesses are left out, and so are the reports whose stack passes
// through the C++ library (its inline parts in the headers are checked, but
// they hand data over through the library, which the checker cannot see),
// and the threads of the library's own that it leaves unjoined at exit.
// The client's own hand-over of a call to its thread is told to the checker
// (base/race_check.h), so every access of this program's code is checked.
#if defined(QUARNEL_RACE_CHECKED)
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
// The checker's runtime finds both functions by their plain C names, so they have C linkage and
// stand outside the namespaces. Each line of the returned text is one rule of the form
// kind:pattern.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libgrpc++.so\n"
         "thread:libgpr.so\n";
}
#endif

namespace quarnel::rpc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testhex::Unhex;

// Joins the buffer's slices into one string, since a message may arrive in several pieces. An
// invalid buffer, or one that cannot be dumped, gives the same empty string as a message of no
// bytes.
std::string Flatten(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (buf.Valid() && buf.Dump(&slices).ok()) {
    for (const auto& s : slices) {
      out.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
  }
  return out;
}

// A node stand-in on 127.0.0.1 (kernel-chosen port) that serves every path
// generically, so the test sees each call's raw request bytes, path and
// metadata, and answers through a handler. One thread of its own drives
// all its calls from a completion queue, so that every step of a call runs
// on that thread (and a race checker sees no hand-off it cannot follow).
// An answer may be held back until Release(), so that a test can keep many
// calls in flight at once.
class FakeNode {
 public:
  // A copy of what one call carried. It owns its strings, so it stays valid after the call and its
  // server context are gone.
  struct Request {
    std::string method;
    std::string body;
    std::multimap<std::string, std::string> metadata;
    std::string peer;  // the client's address: one per connection
  };
  // What the handler wants sent. The body goes out only when the status is OK and no_message is
  // false; header and trailer are sent in every case, failed statuses included.
  struct Answer {
    grpc::Status status = grpc::Status::OK;
    std::string body;  // reply bytes, sent when status is OK
    std::multimap<std::string, std::string> header, trailer;
    bool no_message = false;  // OK status without any message
    bool hold = false;        // answer only at Release()
  };
  using Handler = std::function<Answer(const Request&)>;

  // Without a handler every call is answered with a default Answer: status OK and a message of
  // zero bytes.
  explicit FakeNode(Handler handler = nullptr) : handler_(std::move(handler)) {
    grpc::ServerBuilder b;
    // Port 0 asks the kernel for a free port. The chosen number is written to port_ during
    // BuildAndStart(), so target() is meaningful only after that.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(),
                       &port_);
    b.RegisterAsyncGenericService(&service_);
    // The queue has to be taken from the builder before the server is built; it cannot be added to
    // a running server.
    cq_ = b.AddCompletionQueue();
    server_ = b.BuildAndStart();
    // Started last, because Serve() uses the service, the queue and the server's registration at
    // once. The members declared after thread_ are initialised by then too, as the constructor's
    // body runs after all member initialisers.
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeNode() {
    // Held calls are answered first, so that shutting down need not wait
    // for them.
    Release();
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The count falls only after Respond() has run for the released calls, so reaching zero
      // means their answers have been started. The time limit keeps a failed test from hanging
      // here.
      held_cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return held_count_ == 0; });
    }
    // Calls still unfinished at the deadline are cancelled. The Call that was waiting for a next
    // request comes back from the queue with ok false and deletes itself.
    server_->Shutdown(std::chrono::system_clock::now() +
                      std::chrono::seconds(5));
    {
      // No operation may start on the queue once it is shut down.
      std::lock_guard<std::mutex> lock(ops_mu_);
      stopping_ = true;
    }
    // The queue still hands out the events it has pending; after those Next() returns false,
    // Serve() ends and the join succeeds.
    cq_->Shutdown();
    thread_.join();
    // The node's thread has ended, so held_ may be read here. A Call still in the list has no
    // operation pending, so no event would ever come to delete it.
    for (Call* c : held_) delete c;
  }

  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

  // Returns a copy, so a test can look through it while the node's thread goes on recording.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

  // Waits until n calls are held (at most 20 s); false when they are not.
  bool WaitHeld(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return held_cv_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return held_count_ >= n; });
  }

  // Answers every call held so far, on the node's thread.
  void Release() {
    // May be called from any thread: it only puts an event on the queue, and the answering happens
    // in ReleaseHeld() on the node's thread. Calls held after that event has been handled need
    // another Release().
    std::lock_guard<std::mutex> lock(ops_mu_);
    if (stopping_) return;
    // An alarm set to the present time fires at once and delivers its tag through the queue. The
    // object is kept in alarms_ because destroying an alarm that is still pending cancels it.
    alarms_.push_back(std::make_unique<grpc::Alarm>());
    alarms_.back()->Set(cq_.get(), std::chrono::system_clock::now(),
                        &release_tag_);
  }

 private:
  // One call's steps: wait for a call, read its request, answer.
  struct Call {
    // Starts an operation on the queue, so the creator must hold ops_mu_ and have seen stopping_
    // false. Both places that create a Call do this.
    explicit Call(FakeNode* node) : node(node), stream(&ctx) {
      node->service_.RequestCall(&ctx, &stream, node->cq_.get(),
                                 node->cq_.get(), this);
    }
    // Handles the completion of the operation that state names; ok tells whether that operation
    // succeeded. Runs on the node's thread only, so state needs no lock.
    void Step(bool ok) {
      switch (state) {
        case kWaiting: {
          std::lock_guard<std::mutex> lock(node->ops_mu_);
          // With ok false the server is shutting down and no call has arrived. With stopping_ set
          // a call has arrived, but the queue takes no further operations, so it is dropped here.
          if (!ok || node->stopping_) {
            delete this;
            return;
          }
          // A replacement is posted before this call is served, so the next incoming call finds
          // one waiting. That is how many calls can be open at once on a single thread.
          new Call(node);
          state = kReading;
          stream.Read(&in, this);
          return;
        }
        case kReading: {
          // Set before any answer is started: whichever branch answers, now or after a hold, the
          // next event for this Call is the end of its answer, and kDone deletes it.
          state = kDone;
          // The read fails when the client closes or cancels the call without having sent a
          // message.
          if (!ok) {
            std::lock_guard<std::mutex> lock(node->ops_mu_);
            if (node->stopping_) {
              delete this;
              return;
            }
            stream.Finish(
                grpc::Status(grpc::StatusCode::INTERNAL, "no request"), this);
            return;
          }
          Request req{ctx.method(), Flatten(in), {}, ctx.peer()};
          for (const auto& [k, v] : ctx.client_metadata()) {
            // Metadata arrives as references with a length and no terminating zero, and the values
            // may hold zero bytes, so the strings are built from pointer and size.
            req.metadata.emplace(std::string(k.data(), k.size()),
                                 std::string(v.data(), v.size()));
          }
          // The handler runs on the node's only thread, so a handler that blocks stops all other
          // calls to this node until it returns.
          answer = node->Handle(req);
          // A held Call has no operation pending and gets no event until ReleaseHeld() calls
          // Respond(). The answer stays in the member meanwhile, so the handler is not asked
          // again.
          if (answer.hold) {
            node->Hold(this);
            return;
          }
          Respond();
          return;
        }
        case kDone:
          delete this;
          return;
      }
    }

    // Starts the one final operation of the call. The Call may have deleted itself on return, so
    // the caller must not touch it afterwards.
    void Respond() {
      std::lock_guard<std::mutex> lock(node->ops_mu_);
      if (node->stopping_) {
        delete this;
        return;
      }
      const Answer& a = answer;
      // Both sets of metadata have to be added before the answer starts, because the headers leave
      // with the first write or with the status.
      for (const auto& [k, v] : a.header) ctx.AddInitialMetadata(k, v);
      for (const auto& [k, v] : a.trailer) ctx.AddTrailingMetadata(k, v);
      // Finishing without a write sends a status alone. With an OK status this is the case of a
      // successful call that carries no message.
      if (!a.status.ok() || a.no_message) {
        stream.Finish(a.status, this);
        return;
      }
      grpc::Slice s(a.body);
      out = grpc::ByteBuffer(&s, 1);
      // Message and status go out as one operation, so a single event follows, as the step to
      // kDone expects.
      stream.WriteAndFinish(out, grpc::WriteOptions(), grpc::Status::OK, this);
    }

    enum { kWaiting, kReading, kDone } state = kWaiting;
    FakeNode* node;
    grpc::GenericServerContext ctx;
    grpc::GenericServerAsyncReaderWriter stream;
    grpc::ByteBuffer in, out;
    Answer answer;
  };

  // The body of the node's thread: it posts the first Call, then passes each finished operation to
  // its Call until the queue is shut down and empty.
  void Serve() {
    {
      std::lock_guard<std::mutex> lock(ops_mu_);
      // The node may be destroyed before this thread gets to run; the check keeps an operation
      // from starting on a queue that is already shut down.
      if (!stopping_) new Call(this);
    }
    void* tag;
    bool ok;
    while (cq_->Next(&tag, &ok)) {
      // The address of release_tag_ cannot be that of a Call, so comparing the pointer is enough
      // to tell a release from a call's event.
      if (tag == &release_tag_) {
        ReleaseHeld();
      } else {
        static_cast<Call*>(tag)->Step(ok);
      }
    }
  }

  // Runs on the node's thread, as do the two below.
  void Hold(Call* c) {
    held_.push_back(c);
    std::lock_guard<std::mutex> lock(mu_);
    ++held_count_;
    held_cv_.notify_all();
  }
  void ReleaseHeld() {
    std::vector<Call*> calls;
    // The list is emptied first, so each Call is answered once, and its pointer is not kept after
    // Respond() may have deleted it.
    calls.swap(held_);
    for (Call* c : calls) c->Respond();
    std::lock_guard<std::mutex> lock(mu_);
    // Lowered after the answers are started, since the destructor takes a count of zero as leave
    // to shut the server down.
    held_count_ -= calls.size();
    held_cv_.notify_all();
  }

  Answer Handle(const Request& req) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the handler runs, so a test sees the request even while the handler blocks
      // or the answer is held. The lock is released first, so requests() does not wait for the
      // handler.
      requests_.push_back(req);
    }
    return handler_ ? handler_(req) : Answer{};
  }

  grpc::AsyncGenericService service_;
  Handler handler_;
  int port_ = 0;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::unique_ptr<grpc::Server> server_;
  std::thread thread_;
  // Held while an operation is started on the queue and while stopping_ is set. This makes the
  // check of stopping_ and the start of the operation one step as seen by the destructor.
  std::mutex ops_mu_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<grpc::Alarm>> alarms_;  // guarded by ops_mu_
  char release_tag_ = 0;
  std::vector<Call*> held_;  // the node's thread only
  // Guards requests_ and held_count_, which test threads read. held_ itself is not shared, so the
  // tests wait on the count instead of the list.
  std::mutex mu_;
  std::vector<Request> requests_;
  std::condition_variable held_cv_;
  size_t held_count_ = 0;
};

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  return ntohs(a.sin_port);
}

std::shared_ptr<QuarnelClient> ClientTo(const std::string& target) {
  auto [conn, err] = DialInsecure(target);
  // A failed dial is reported without stopping here, since the fatal ASSERT macros work only in
  // functions that return void.
  EXPECT_TRUE(err.ok()) << err.message();
  return NewQuarnelClient(conn);
}

// The service as the node declares it, in declaration order.
struct CallRow {
  const char* name;
  const char* request;
  const char* response;
};
// Order matters for the descriptor test, which compares row i with method i; the call tests look
// rows up by name. Types stand without their package: row 0 stands for types.ReqBlocks in and
// types.Reply out.
constexpr CallRow kCalls[] = {
    {"GetBlocks", "ReqBlocks", "Reply"},
    {"GetLastHeader", "ReqNil", "Header"},
    {"CreateRawTransaction", "CreateTx", "UnsignTx"},
    {"CreateRawTxGroup", "CreateTransactionGroup", "UnsignTx"},
    {"QueryTransaction", "ReqHash", "TransactionDetail"},
    {"SendTransaction", "Transaction", "Reply"},
    {"GetTransactionByAddr", "ReqAddr", "ReplyTxInfos"},
    {"GetTransactionByHashes", "ReqHashes", "TransactionDetails"},
    {"GetMemPool", "ReqGetMempool", "ReplyTxList"},
    {"GetAccounts", "ReqNil", "WalletAccounts"},
    {"NewAccount", "ReqNewAccount", "WalletAccount"},
    {"WalletTransactionList", "ReqWalletTransactionList", "WalletTxDetails"},
    {"ImportPrivkey", "ReqWalletImportPrivkey", "WalletAccount"},
    {"SendToAddress", "ReqWalletSendToAddress", "ReplyHash"},
    {"SetTxFee", "ReqWalletSetFee", "Reply"},
    {"SetLabl", "ReqWalletSetLabel", "WalletAccount"},
    {"MergeBalance", "ReqWalletMergeBalance", "ReplyHashes"},
    {"SetPasswd", "ReqWalletSetPasswd", "Reply"},
    {"Lock", "ReqNil", "Reply"},
    {"UnLock", "WalletUnLock", "Reply"},
    {"GetPeerInfo", "ReqNil", "PeerList"},
    {"GetLastMemPool", "ReqNil", "ReplyTxList"},
    {"GetProperFee", "ReqProperFee", "ReplyProperFee"},
    {"GetWalletStatus", "ReqNil", "WalletStatus"},
    {"GetBlockOverview", "ReqHash", "BlockOverview"},
    {"GetAddrOverview", "ReqAddr", "AddrOverview"},
    {"GetBlockHash", "ReqInt", "ReplyHash"},
    {"GenSeed", "GenSeedLang", "ReplySeed"},
    {"GetSeed", "GetSeedByPw", "ReplySeed"},
    {"SaveSeed", "SaveSeedByPw", "Reply"},
    {"GetBalance", "ReqBalance", "Accounts"},
    {"QueryChain", "ChainExecutor", "Reply"},
    {"ExecWallet", "ChainExecutor", "Reply"},
    {"QueryConsensus", "ChainExecutor", "Reply"},
    {"CreateTransaction", "CreateTxIn", "UnsignTx"},
    {"GetHexTxByHash", "ReqHash", "HexTx"},
    {"DumpPrivkey", "ReqString", "ReplyString"},
    {"Version", "ReqNil", "VersionInfo"},
    {"IsSync", "ReqNil", "Reply"},
    {"IsNtpClockSync", "ReqNil", "Reply"},
    {"NetInfo", "ReqNil", "NodeNetInfo"},
    {"GetFatalFailure", "ReqNil", "Int32"},
    {"GetLastBlockSequence", "ReqNil", "Int64"},
    {"GetSequenceByHash", "ReqHash", "Int64"},
    {"GetBlockByHashes", "ReqHashes", "BlockDetails"},
    {"GetBlockBySeq", "Int64", "BlockSeq"},
    {"CloseQueue", "ReqNil", "Reply"},
    {"GetAllExecBalance", "ReqAllExecBalance", "AllExecBalance"},
    {"SignRawTx", "ReqSignRawTx", "ReplySignRawTx"},
    {"CreateNoBalanceTransaction", "NoBalanceTx", "ReplySignRawTx"},
    {"QueryRandNum", "ReqRandHash", "ReplyHash"},
    {"GetFork", "ReqKey", "Int64"},
    {"CreateNoBalanceTxs", "NoBalanceTxs", "ReplySignRawTx"},
    {"GetParaTxByTitle", "ReqParaTxByTitle", "ParaTxDetails"},
    {"LoadParaTxByTitle", "ReqHeightByTitle", "ReplyHeightByTitle"},
    {"GetParaTxByHeight", "ReqParaTxByHeight", "ParaTxDetails"},
    {"GetHeaders", "ReqBlocks", "Headers"},
};

TEST(RpcSchema, ServiceDescriptorListsTheCallsInOrder) {
  const auto* svc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
          "types.quarnel");
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->file()->name(), "rpc.proto");
  // The service's file defines no messages of its own; all request and response types come from
  // the imports compared below.
  EXPECT_EQ(svc->file()->message_type_count(), 0);
  const char* imports[] = {
      "common.proto", "transaction.proto", "blockchain.proto", "wallet.proto",
      "p2p.proto",    "account.proto",     "executor.proto"};
  ASSERT_EQ(svc->file()->dependency_count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(svc->file()->dependency(i)->name(), imports[i]);
  }
  // Has to be fatal: the loop indexes kCalls by the service's method number and would run past the
  // table if the service had more methods.
  ASSERT_EQ(svc->method_count(), static_cast<int>(std::size(kCalls)));
  for (int i = 0; i < svc->method_count(); ++i) {
    const auto* m = svc->method(i);
    SCOPED_TRACE(m->name());
    EXPECT_EQ(m->name(), kCalls[i].name);
    EXPECT_EQ(m->input_type()->full_name(),
              std::string("types.") + kCalls[i].request);
    EXPECT_EQ(m->output_type()->full_name(),
              std::string("types.") + kCalls[i].response);
    EXPECT_FALSE(m->client_streaming());
    EXPECT_FALSE(m->server_streaming());
    // An encoded size of zero means that no option is set on the method.
    EXPECT_EQ(m->options().ByteSizeLong(), 0u);
  }
}

// Every operation of the client, made with an empty request.
struct ClientCall {
  std::string name, request, response;
  std::function<Error(const QuarnelClient&, std::string* got_type)> run;
};
// QUARNEL_RPC_CALLS applies the macro to each operation it lists, so an operation added there is
// tested with no change here beyond its row in kCalls. The type names come from the compiled
// descriptors, not from the text of the macro's arguments. got_type is written only when a record
// came back.
std::vector<ClientCall> AllClientCalls() {
  std::vector<ClientCall> calls;
#define QUARNEL_TEST_CALL(Call, Req, Resp)                              \
  calls.push_back({#Call, ::types::Req::descriptor()->full_name(),      \
                   ::types::Resp::descriptor()->full_name(),            \
                   [](const QuarnelClient& c, std::string* got) {       \
                     ::types::Req in;                                   \
                     auto [out, err] = c.Call(CallContext{}, in);       \
                     if (out) *got = out->GetDescriptor()->full_name(); \
                     return err;                                        \
                   }});
  QUARNEL_RPC_CALLS(QUARNEL_TEST_CALL)
#undef QUARNEL_TEST_CALL
  return calls;
}

TEST(RpcClient, EveryCallUsesItsPathAndRecords) {
  FakeNode node;  // answers every call with no bytes
  auto client = ClientTo(node.target());
  // Together with seen this checks both directions: an operation without a row fails the lookup,
  // and a row without an operation leaves seen smaller than the table at the end.
  std::map<std::string, const CallRow*> want;
  for (const CallRow& row : kCalls) want[row.name] = &row;

  std::set<std::string> seen;
  for (const ClientCall& call : AllClientCalls()) {
    SCOPED_TRACE(call.name);
    auto it = want.find(call.name);
    ASSERT_NE(it, want.end()) << "operation not in the service";
    EXPECT_TRUE(seen.insert(call.name).second) << "operation twice";
    EXPECT_EQ(call.request, std::string("types.") + it->second->request);
    EXPECT_EQ(call.response, std::string("types.") + it->second->response);

    // Cleared for each operation, so that the single request found afterwards belongs to this
    // call.
    node.Clear();
    std::string got_type;
    Error err = call.run(*client, &got_type);
    // No bytes decode to an empty record: a success.
    EXPECT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(got_type, call.response);
    auto reqs = node.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, std::string("/types.quarnel/") + call.name);
    EXPECT_EQ(reqs[0].body, "");
  }
  EXPECT_EQ(seen.size(), std::size(kCalls));
}

// A transaction with every kind of field set, and its encoding written out
// by hand from the wire rules.
::types::Transaction SampleTx() {
  ::types::Transaction tx;
  tx.set_execer("exchange");
  tx.set_payload(std::string("\x01\x02\x03", 3));
  tx.mutable_signature()->set_ty(1);
  tx.mutable_signature()->set_pubkey("\xaa\xbb");
  tx.mutable_signature()->set_signature("\xcc");
  tx.set_fee(100000);
  tx.set_nonce(-1);
  tx.set_to("1Ab");
  tx.set_groupcount(2);
  tx.set_next("\xee");
  return tx;
}
// Each field starts with a tag of field number times 8 plus wire type: 52 hex is 82, field 10 with
// a length. Fee 100000 splits into groups of 7 bits, lowest first, 20, 0d and 06 hex, with the top
// bit set on all but the last: a0 8d 06. Nonce -1 is sent as 64 bits, which takes ten bytes. The
// signature's length 09 counts its three fields, 2 + 4 + 3 bytes.
const char kSampleTxHex[] =
    "0a 08 65 78 63 68 61 6e 67 65"     // execer "exchange"
    "12 03 01 02 03"                    // payload
    "1a 09 08 01 12 02 aa bb 1a 01 cc"  // signature
    "20 a0 8d 06"                       // fee 100000
    "30 ff ff ff ff ff ff ff ff ff 01"  // nonce -1
    "3a 03 31 41 62"                    // to "1Ab"
    "40 02"                             // groupCount 2
    "52 01 ee";                         // next

TEST(RpcClient, SendTransactionSendsCodecBytesAndReturnsNewReply) {
  // Reply{isOk: true, msg: ab cd}
  FakeNode node([](const FakeNode::Request&) {
    FakeNode::Answer a;
    // 08 is field 1 as a varint, here 1 for true; 12 is field 2 with a length, here two bytes.
    a.body = Unhex("08 01 12 02 ab cd");
    return a;
  });
  auto client = ClientTo(node.target());
  const ::types::Transaction tx = SampleTx();
  const ::types::Transaction before = tx;

  auto [r1, err1] = client->SendTransaction({}, tx);
  // The same call with an explicit empty list of settings has to send the same bytes. Each call
  // must also return a reply of its own, not a shared one.
  auto [r2, err2] = client->SendTransaction({}, tx, {});
  ASSERT_TRUE(err1.ok()) << err1.message();
  ASSERT_TRUE(err2.ok()) << err2.message();
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_NE(r1.get(), r2.get());
  EXPECT_TRUE(r1->isok());
  EXPECT_EQ(r1->msg(), "\xab\xcd");

  auto reqs = node.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "/types.quarnel/SendTransaction");
  EXPECT_EQ(reqs[0].body, Unhex(kSampleTxHex));
  EXPECT_EQ(reqs[1].body, Unhex(kSampleTxHex));
  // The request belongs to the caller, who may send it again, so a call must leave it unchanged.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(tx, before));
}

TEST(RpcClient, NodeStatusBecomesCodedError) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    std::string text;
  };
  // The third row has a percent sign, a non-ASCII letter, a line break and quotes, which must all
  // come through unaltered. In the last row the message is empty, and the text still ends with the
  // space after "desc =".
  const Case cases[] = {
      {grpc::StatusCode::INVALID_ARGUMENT, "bad tx",
       "rpc error: code = InvalidArgument desc = bad tx"},
      {grpc::StatusCode::NOT_FOUND, "ErrTxNotExist",
       "rpc error: code = NotFound desc = ErrTxNotExist"},
      {grpc::StatusCode::FAILED_PRECONDITION, "100% \xc3\xbc\n \"x\"",
       "rpc error: code = FailedPrecondition desc = 100% \xc3\xbc\n \"x\""},
      {grpc::StatusCode::UNAUTHENTICATED, "",
       "rpc error: code = Unauthenticated desc = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The handler refers to c, which is sound because each node lives for one round of the loop
    // and joins its thread before c goes away.
    FakeNode node([&](const FakeNode::Request&) {
      FakeNode::Answer a;
      a.status = grpc::Status(c.code, c.message);
      a.body = Unhex("08 01");  // never sent with a failed status
      return a;
    });
    auto client = ClientTo(node.target());
    auto [reply, err] = client->SendTransaction({}, SampleTx());
    EXPECT_EQ(reply, nullptr);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.code(), static_cast<int>(c.code));
    EXPECT_EQ(Code(err), static_cast<int>(c.code));
    EXPECT_EQ(err.message(), c.text);
  }
}

TEST(RpcClient, UndecodableAnswerIsInternalError) {
  FakeNode node([](const FakeNode::Request&) {
    FakeNode::Answer a;
    a.body = Unhex("12 05 ab");  // msg announces 5 bytes, carries 1
    return a;
  });
  auto client = ClientTo(node.target());
  auto [reply, err] = client->SendTransaction({}, SampleTx());
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(Code(err), 13);
  // Only the start is compared, because the rest is the decoder's own description of the failure.
  EXPECT_THAT(err.message(),
              StartsWith("rpc error: code = Internal desc = grpc: failed to "
                         "unmarshal the received message: "));
}

TEST(RpcClient, UnencodableRequestIsNotSent) {
  FakeNode node;
  auto client = ClientTo(node.target());
  ::types::Transaction tx = SampleTx();
  // A protobuf string field must hold valid UTF-8, so encoding fails in the client and the node
  // sees no call. SampleTx() alone encodes, which leaves this field as the cause.
  tx.set_to("\xff\xfe");  // not UTF-8
  auto [reply, err] = client->SendTransaction({}, tx);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(Code(err), 13);
  EXPECT_THAT(err.message(),
              StartsWith("rpc error: code = Internal desc = grpc: error "
                         "while marshaling: "));
  EXPECT_TRUE(node.requests().empty());
}

TEST(RpcClient, NoNodeListeningGivesUnavailable) {
  const std::string target = "127.0.0.1:" + std::to_string(ClosedPort());
  auto [conn, derr] = DialInsecure(target);
  // Dialing succeeds with nobody listening, so the failure has to show in the calls that follow.
  ASSERT_TRUE(derr.ok()) << derr.message();
  auto client = NewQuarnelClient(conn);
  for (int i = 0; i < 2; ++i) {  // first connect, then the failed state
    auto [reply, err] = client->SendTransaction({}, SampleTx());
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(err.code(), 14);
    EXPECT_THAT(err.message(),
                StartsWith("rpc error: code = Unavailable desc = "));
  }
  // Waiting for readiness is the caller's choice, bounded by its deadline.
  auto [reply, err] =
      client->IsSync(CallContext{}.WithTimeout(std::chrono::milliseconds(200)),
                     {}, {WaitForReady()});
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(err.code(), 4);
  EXPECT_THAT(err.message(),
              StartsWith("rpc error: code = DeadlineExceeded desc = "));
}

TEST(RpcClient, NullConnectionFailsCalls) {
  // A client made without a connection can still be called; its calls report code 14 rather than
  // touching the null pointer.
  auto client = NewQuarnelClient(nullptr);
  auto [reply, err] = client->SendTransaction({}, SampleTx());
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(err.code(), 14);
}

TEST(RpcClient, ContextDeadlineAndCancel) {
  // Declared before the node, so they are destroyed after it: the handler on the node's thread
  // uses them until the node's destructor has joined that thread.
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  FakeNode node([&](const FakeNode::Request& r) {
    if (r.method == "/types.quarnel/IsSync") {
      // Keeps the IsSync call open on the node until the test sets release, so that the
      // cancellation meets a call in flight. The node's thread is busy meanwhile and can serve
      // nothing else.
      std::unique_lock<std::mutex> lock(mu);
      arrived = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    }
    return FakeNode::Answer{};
  });
  auto client = ClientTo(node.target());

  auto past = CallContext{}.WithDeadline(CallContext::Clock::now() -
                                         std::chrono::seconds(1));
  auto [r1, e1] = client->Version(past, {});
  EXPECT_EQ(Code(e1), 4);

  auto [ctx, cancel] = CallContext{}.WithCancel();
  auto [ctx2, cancel2] = ctx.WithCancel();  // cancelled with its parent
  // A structured binding is named through a reference: older clang cannot
  // capture one.
  std::thread t([&, &canceller = cancel] {
    {
      std::unique_lock<std::mutex> lock(mu);
      // Waits until the node has the call; cancelling sooner would test a call that was never
      // sent.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; });
    }
    canceller.Cancel();
  });
  auto [r2, e2] = client->IsSync(ctx2, {});
  t.join();
  {
    std::lock_guard<std::mutex> lock(mu);
    // Frees the node's thread, which the node's destructor would otherwise have to wait for.
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(r2, nullptr);
  EXPECT_EQ(Code(e2), 1);
  EXPECT_TRUE(ctx2.cancelled());

  // Removes the earlier calls from the record, so that an empty list below shows that a call with
  // a cancelled context is not sent.
  node.Clear();
  auto [r3, e3] = client->Version(ctx2, {});
  EXPECT_EQ(e3.message(), "rpc error: code = Canceled desc = context canceled");
  EXPECT_TRUE(node.requests().empty());
}

TEST(RpcClient, MetadataAndCallSettings) {
  FakeNode node([](const FakeNode::Request&) {
    FakeNode::Answer a;
    a.header.emplace("x-head", "h1");
    a.trailer.emplace("x-tail", "t1");
    return a;
  });
  auto client = ClientTo(node.target());

  Metadata header, trailer;
  // Keys reach the node in lower case. A key that ends in -bin may carry arbitrary bytes, here a
  // zero byte, ff and a line break, whereas a line break in a plain value is refused further down.
  auto ctx = CallContext{}
                 .WithMetadata("X-Trace", "abc")
                 .WithMetadata("raw-bin", std::string("\0\xff\n", 3))
                 .WithMetadata("te", "dropped");
  auto [reply, err] =
      client->GetPeerInfo(ctx, {}, {Header(&header), Trailer(&trailer)});
  ASSERT_TRUE(err.ok()) << err.message();
  auto reqs = node.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto md = reqs[0].metadata;
  EXPECT_EQ(md.count("x-trace"), 1u);
  EXPECT_EQ(md.find("x-trace")->second, "abc");
  ASSERT_EQ(md.count("raw-bin"), 1u);
  EXPECT_EQ(md.find("raw-bin")->second, std::string("\0\xff\n", 3));
  EXPECT_EQ(header.count("x-head"), 1u);
  EXPECT_EQ(trailer.count("x-tail"), 1u);

  // Pairs the transport would refuse fail the call instead of the process.
  node.Clear();
  // In turn a space in the key, an empty key, a line break in a plain value, and a colon in the
  // key.
  const std::pair<std::string, std::string> bad[] = {
      {"bad key", "v"}, {"", "v"}, {"k", "line\nbreak"}, {"k:", "v"}};
  for (const auto& [k, v] : bad) {
    SCOPED_TRACE(k);
    auto [r, e] = client->GetPeerInfo(CallContext{}.WithMetadata(k, v), {});
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(Code(e), 13);
  }
  EXPECT_TRUE(node.requests().empty());
}

TEST(RpcClient, ManyThreadsShareOneClient) {
  // Echoes the request bytes back as the msg of a Reply.
  FakeNode node([](const FakeNode::Request& r) {
    FakeNode::Answer a;
    a.body = Unhex("08 01 12");
    size_t n = r.body.size();
    // Writes the length as a varint: 300 gives ac 02, the low seven bits 2c with the top bit set,
    // then 2. The loop runs at least once, so an empty request still gets its length byte 00.
    do {
      a.body.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    a.body += r.body;
    return a;
  });
  auto client = ClientTo(node.target());
  // This kCalls hides the table of the same name. 16 threads with 100 calls each make 1600
  // requests at the node.
  constexpr int kThreads = 16, kCalls = 100;
  std::atomic<int> wrong{0}, failed{0};
  std::mutex mu;
  std::string first_error;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        ::types::Transaction tx;
        // Nonces do not repeat, as i stays below 1000: thread 3 at call 7 sends 3007. A reply
        // delivered to the wrong call would therefore differ from want.
        tx.set_nonce(t * 1000 + i);
        auto [want, enc_err] = codec::Encode(tx);
        auto [reply, err] = client->SendTransaction({}, tx);
        if (!err.ok() || !reply) {
          // The old value of the counter is zero for one thread only, so the first failure's text
          // is kept and later ones do not overwrite it. It is read after the joins.
          if (failed++ == 0) {
            std::lock_guard<std::mutex> lock(mu);
            first_error = err.message();
          }
        } else if (reply->msg() != want) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0) << first_error;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(node.requests().size(), static_cast<size_t>(kThreads * kCalls));
}

TEST(RpcClient, AnswerWithoutMessageIsEmptyRecord) {
  FakeNode node([](const FakeNode::Request&) {
    FakeNode::Answer a;
    // The node finishes with an OK status and no write, which differs on the wire from a message
    // of zero bytes; the client must give the same empty record for both.
    a.no_message = true;
    return a;
  });
  auto client = ClientTo(node.target());
  auto [reply, err] = client->SendTransaction({}, SampleTx());
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_NE(reply, nullptr);
  EXPECT_FALSE(reply->isok());
  EXPECT_EQ(reply->msg(), "");
}

// ---------------------------------------------------------------------------
// Asynchronous form

// A callback that keeps what it was given, and a wait for it.
template <typename T>
class Outcome {
 public:
  // The callback refers to this object, so the Outcome must outlive the call: wait for it before
  // it goes out of scope. Copies of the callback all report to the same Outcome.
  CallCallback<T> Callback() {
    return [this](CallResult<T> r) {
      std::lock_guard<std::mutex> lock(mu_);
      ++runs_;
      thread_ = std::this_thread::get_id();
      result_ = std::move(r);
      // Notified with the lock still held, so a waiter cannot return from Wait() and destroy the
      // object while the callback is still using cv_.
      cv_.notify_all();
    };
  }
  // Waits for the callback (at most 20 s).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return runs_ > 0; });
  }
  bool ran() {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_ > 0;
  }
  int runs() {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_;
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(mu_);
    return thread_;
  }
  // Hands out a reference without taking the lock, so use it only once Wait() or ran() has
  // returned true.
  CallResult<T>& result() { return result_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int runs_ = 0;
  std::thread::id thread_;
  CallResult<T> result_;
};

// Counts callbacks from many calls and waits for a number of them.
class Tally {
 public:
  // Meant as the last act of a callback: whatever it stored before is then complete when WaitFor()
  // returns.
  void Add(int code) {
    std::lock_guard<std::mutex> lock(mu_);
    ++codes_[code];
    ++total_;
    cv_.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return total_ >= n; });
  }
  int total() {
    std::lock_guard<std::mutex> lock(mu_);
    return total_;
  }
  std::map<int, int> codes() {
    std::lock_guard<std::mutex> lock(mu_);
    return codes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int total_ = 0;
  // Status code to number of callbacks: fifty cancelled calls give {1: 50}.
  std::map<int, int> codes_;
};

// Every operation's asynchronous form, made with an empty request.
struct AsyncClientCall {
  std::string name, response;
  // Starts the call; the callback stores the response type (or the error).
  std::function<void(const QuarnelClient&, Outcome<google::protobuf::Message>*)>
      run;
};
// Works like AllClientCalls(), but a typed result has to fit one common Outcome, so each callback
// moves its record into a pointer to the base Message. It captures done by value, because the
// function that starts the call returns before the answer arrives.
std::vector<AsyncClientCall> AllAsyncClientCalls() {
  std::vector<AsyncClientCall> calls;
#define QUARNEL_TEST_ASYNC_CALL(Call, Req, Resp)                           \
  calls.push_back(                                                         \
      {#Call, ::types::Resp::descriptor()->full_name(),                    \
       [](const QuarnelClient& c, Outcome<google::protobuf::Message>* o) { \
         auto done = o->Callback();                                        \
         c.Call##Async(CallContext{}, ::types::Req{},                      \
                       [done](CallResult<::types::Resp> r) {               \
                         done({std::move(r.value), r.err});                \
                       });                                                 \
       }});
  QUARNEL_RPC_CALLS(QUARNEL_TEST_ASYNC_CALL)
#undef QUARNEL_TEST_ASYNC_CALL
  return calls;
}

TEST(RpcClientAsync, EveryCallUsesItsPathAndRecords) {
  FakeNode node;
  auto client = ClientTo(node.target());
  for (const AsyncClientCall& call : AllAsyncClientCalls()) {
    SCOPED_TRACE(call.name);
    node.Clear();
    Outcome<google::protobuf::Message> o;
    call.run(*client, &o);
    ASSERT_TRUE(o.Wait());
    // Catches a callback that has run more than once by the time the wait ends.
    EXPECT_EQ(o.runs(), 1);
    ASSERT_TRUE(o.result().err.ok()) << o.result().err.message();
    ASSERT_NE(o.result().value, nullptr);
    EXPECT_EQ(o.result().value->GetDescriptor()->full_name(), call.response);
    auto reqs = node.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, std::string("/types.quarnel/") + call.name);
  }
}

// The echo node of ManyThreadsShareOneClient: the request bytes come back
// as the msg of a Reply. With hold, each answer waits for Release().
FakeNode::Handler EchoHandler(bool hold) {
  return [hold](const FakeNode::Request& r) {
    FakeNode::Answer a;
    a.body = Unhex("08 01 12");
    size_t n = r.body.size();
    do {
      a.body.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    a.body += r.body;
    a.hold = hold;
    return a;
  };
}

TEST(RpcClientAsync, ManyCallsInFlightOnOneConnection) {
  // Every answer is held until all calls have reached the node, so they
  // are all in flight at once.
  FakeNode node(EchoHandler(/*hold=*/true));
  auto client = ClientTo(node.target());
  constexpr int kCalls = 200;
  std::mutex mu;
  std::map<int64_t, std::string> got;  // nonce -> msg of the reply
  std::vector<std::string> errors;
  std::set<std::thread::id> threads;
  Tally tally;
  for (int i = 0; i < kCalls; ++i) {
    ::types::Transaction tx;
    tx.set_nonce(i);
    // The callbacks refer to locals of the test, which is sound because the test waits for all of
    // them through tally. The call number is captured by value, since the loop goes on changing i.
    client->SendTransactionAsync({}, tx, [&, i](CallResult<::types::Reply> r) {
      {
        std::lock_guard<std::mutex> lock(mu);
        threads.insert(std::this_thread::get_id());
        if (r.err) {
          errors.push_back(r.err.message());
        } else if (!got.emplace(i, r.value->msg()).second) {
          errors.push_back("second result for one call");
        }
      }
      // Comes after the results are stored and the lock is released, so that the wait below ends
      // with all entries in place.
      tally.Add(Code(r.err));
    });
  }
  // Nothing can have come back yet.
  EXPECT_EQ(tally.total(), 0);
  // The node has received all 200 calls and answered none, which proves that they were open
  // together.
  ASSERT_TRUE(node.WaitHeld(kCalls));
  node.Release();
  ASSERT_TRUE(tally.WaitFor(kCalls));

  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(errors, ::testing::IsEmpty());
  ASSERT_EQ(got.size(), static_cast<size_t>(kCalls));
  for (const auto& [nonce, msg] : got) {
    ::types::Transaction tx;
    tx.set_nonce(nonce);
    EXPECT_EQ(msg, codec::Encode(tx).value) << nonce;
  }
  // Callbacks for calls that were sent must not run on the thread that started them.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // The node sees the client's address and port, which differ between connections, so one distinct
  // value means one connection.
  std::set<std::string> peers;
  for (const auto& r : node.requests()) peers.insert(r.peer);
  EXPECT_EQ(peers.size(), 1u) << "calls spread over several connections";
}

// Both forms, through one client, give the same result for the same call.
TEST(RpcClientAsync, ErrorsKeepTheirCodesAndTextsAsTheBlockingForm) {
  ::types::Transaction not_utf8 = SampleTx();
  not_utf8.set_to("\xff\xfe");
  auto status_node = [](grpc::StatusCode code, std::string msg) {
    return [code, msg](const FakeNode::Request&) {
      FakeNode::Answer a;
      a.status = grpc::Status(code, msg);
      return a;
    };
  };
  auto body_node = [](std::string hex) {
    return [hex](const FakeNode::Request&) {
      FakeNode::Answer a;
      a.body = Unhex(hex);
      return a;
    };
  };
  struct Case {
    std::string name;
    FakeNode::Handler handler;  // null: no node (a port nobody listens on)
    ::types::Transaction tx;
    CallContext ctx;
    int code;
    std::string text;  // the start of the error text
    bool before_send;  // fails before it is sent: callback on the caller
  };
  // A context cancelled before use; the row that takes it expects the call to fail before it is
  // sent.
  auto [cancelled, cancel] = CallContext{}.WithCancel();
  cancel.Cancel();
  const Case cases[] = {
      {"status",
       status_node(grpc::StatusCode::INVALID_ARGUMENT, "bad tx"),
       SampleTx(),
       {},
       3,
       "rpc error: code = InvalidArgument desc = bad tx",
       false},
      {"empty status text",
       status_node(grpc::StatusCode::UNAUTHENTICATED, ""),
       SampleTx(),
       {},
       16,
       "rpc error: code = Unauthenticated desc = ",
       false},
      {"answer not decodable",
       body_node("12 05 ab"),
       SampleTx(),
       {},
       13,
       "rpc error: code = Internal desc = grpc: failed to unmarshal the "
       "received message: ",
       false},
      {"request not encodable",
       body_node(""),
       not_utf8,
       {},
       13,
       "rpc error: code = Internal desc = grpc: error while marshaling: ",
       true},
      {"metadata refused", body_node(""), SampleTx(),
       CallContext{}.WithMetadata("bad key", "v"), 13,
       "rpc error: code = Internal desc = header key \"bad key\"", true},
      {"context cancelled", body_node(""), SampleTx(), cancelled, 1,
       "rpc error: code = Canceled desc = context canceled", true},
      {"deadline passed", body_node(""), SampleTx(),
       CallContext{}.WithDeadline(CallContext::Clock::now() -
                                  std::chrono::seconds(1)),
       4, "rpc error: code = DeadlineExceeded desc = ", false},
      {"no node",
       nullptr,
       SampleTx(),
       {},
       14,
       "rpc error: code = Unavailable desc = ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays null for the row without a handler, where the target is a port that refuses
    // connections.
    std::unique_ptr<FakeNode> node;
    std::string target;
    if (c.handler) {
      node = std::make_unique<FakeNode>(c.handler);
      target = node->target();
    } else {
      target = "127.0.0.1:" + std::to_string(ClosedPort());
    }
    auto client = ClientTo(target);
    // The blocking form runs first and gives the reference: the asynchronous form must end with
    // the same code and, where a node exists, the very same text.
    auto [reply, err] = client->SendTransaction(c.ctx, c.tx);
    ASSERT_EQ(reply, nullptr);
    EXPECT_EQ(Code(err), c.code);
    EXPECT_THAT(err.message(), StartsWith(c.text));

    Outcome<::types::Reply> o;
    client->SendTransactionAsync(c.ctx, c.tx, o.Callback());
    if (c.before_send) {
      // For these failures the callback runs inside SendTransactionAsync() itself, on the caller's
      // thread, so no wait is needed. Callers must expect this and not hold a lock that the
      // callback takes.
      ASSERT_TRUE(o.ran()) << "not run before the start returned";
      EXPECT_EQ(o.thread(), std::this_thread::get_id());
    }
    ASSERT_TRUE(o.Wait());
    EXPECT_EQ(o.runs(), 1);
    EXPECT_EQ(o.result().value, nullptr);
    EXPECT_EQ(o.result().err.code(), c.code);
    if (c.handler) {
      EXPECT_EQ(o.result().err.message(), err.message());
    } else {
      // The transport's own text changes once it has failed to connect.
      EXPECT_THAT(o.result().err.message(), StartsWith(c.text));
    }
    if (node && c.before_send) {
      // Zero covers both forms, as both calls went to this node.
      EXPECT_EQ(node->requests().size(), 0u);
    }
  }

  auto null_client = NewQuarnelClient(nullptr);
  Outcome<::types::Reply> o;
  null_client->SendTransactionAsync({}, SampleTx(), o.Callback());
  // Checked without waiting: with no connection, too, the callback runs before the start returns.
  ASSERT_TRUE(o.ran());
  EXPECT_EQ(o.result().err.code(), 14);
}

TEST(RpcClientAsync, MetadataAndCallSettings) {
  FakeNode node([](const FakeNode::Request&) {
    FakeNode::Answer a;
    a.header.emplace("x-head", "h1");
    a.trailer.emplace("x-tail", "t1");
    a.no_message = true;
    return a;
  });
  auto client = ClientTo(node.target());
  // The call keeps pointers to these two, so they must stay alive until the callback has run; they
  // are read only after the wait.
  Metadata header, trailer;
  Outcome<::types::PeerList> o;
  client->GetPeerInfoAsync(CallContext{}.WithMetadata("X-Trace", "abc"), {},
                           {Header(&header), Trailer(&trailer)}, o.Callback());
  ASSERT_TRUE(o.Wait());
  ASSERT_TRUE(o.result().err.ok()) << o.result().err.message();
  ASSERT_NE(o.result().value, nullptr);  // no message: an empty record
  EXPECT_EQ(header.count("x-head"), 1u);
  EXPECT_EQ(trailer.count("x-tail"), 1u);
  auto reqs = node.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].metadata.count("x-trace"), 1u);
}

TEST(RpcClientAsync, CancelReachesCallsInFlight) {
  FakeNode node(EchoHandler(/*hold=*/true));
  auto client = ClientTo(node.target());
  auto [ctx, cancel] = CallContext{}.WithCancel();
  Outcome<::types::Reply> a, b;
  client->SendTransactionAsync(ctx, SampleTx(), a.Callback());
  // A context derived from ctx must be cancelled along with it. The timeout of 30 s is longer than
  // the 20 s wait, so the call cannot end with code 4 in place of 1.
  client->SendTransactionAsync(ctx.WithTimeout(std::chrono::seconds(30)),
                               SampleTx(), b.Callback());
  // Both calls have reached the node and neither is answered, so only the cancellation can end
  // them.
  ASSERT_TRUE(node.WaitHeld(2));
  EXPECT_FALSE(a.ran());
  cancel.Cancel();
  ASSERT_TRUE(a.Wait());
  ASSERT_TRUE(b.Wait());
  EXPECT_EQ(Code(a.result().err), 1);
  EXPECT_EQ(Code(b.result().err), 1);
  EXPECT_EQ(a.result().value, nullptr);
}

TEST(RpcClientAsync, DestroyingTheClientCancelsCallsInFlight) {
  // SendTransaction is held, every other call answered at once.
  FakeNode node([](const FakeNode::Request& r) {
    FakeNode::Answer a;
    a.hold = r.method == "/types.quarnel/SendTransaction";
    return a;
  });
  // Dialed here rather than through ClientTo(), because the connection has to outlive the first
  // client.
  auto [conn, err] = DialInsecure(node.target());
  ASSERT_TRUE(err.ok());
  auto client = NewQuarnelClient(conn);
  constexpr int kCalls = 50;
  Tally tally;
  for (int i = 0; i < kCalls; ++i) {
    client->SendTransactionAsync(
        {}, SampleTx(), [&](CallResult<::types::Reply> r) {
          // Slow callbacks: the destructor waits for them to return.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          tally.Add(Code(r.err));
        });
  }
  ASSERT_TRUE(node.WaitHeld(kCalls));
  // This is the only reference, so the client's destructor runs here.
  client.reset();
  // Every callback has returned by now, each with Canceled.
  EXPECT_EQ(tally.total(), kCalls);
  EXPECT_EQ(tally.codes(), (std::map<int, int>{{1, kCalls}}));

  // The connection stays usable for another client.
  auto again = NewQuarnelClient(conn);
  auto [reply, err2] = again->IsSync({}, {});
  EXPECT_TRUE(err2.ok()) << err2.message();
}

TEST(RpcClientAsync, ClientDestroyedInsideItsOwnCallback) {
  FakeNode node([](const FakeNode::Request& r) {
    FakeNode::Answer a;
    a.hold = r.method == "/types.quarnel/SendTransaction";
    return a;
  });
  std::mutex mu;
  std::shared_ptr<QuarnelClient> client = ClientTo(node.target());
  constexpr int kHeld = 10;
  Tally held;
  for (int i = 0; i < kHeld; ++i) {
    client->SendTransactionAsync(
        {}, SampleTx(),
        [&](CallResult<::types::Reply> r) { held.Add(Code(r.err)); });
  }
  ASSERT_TRUE(node.WaitHeld(kHeld));

  // The callback drops the last reference: the destructor must not wait
  // for the callback that runs it.
  Outcome<::types::Reply> last;
  auto record = last.Callback();
  {
    // Held while the call is started, as the answer may arrive on another thread at once. The
    // callback then has to wait for the lock before it can take client away from under the running
    // IsSyncAsync().
    std::lock_guard<std::mutex> lock(mu);
    client->IsSyncAsync({}, {}, [&, record](CallResult<::types::Reply> r) {
      std::shared_ptr<QuarnelClient> mine;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The reference is moved out under the lock and dropped outside it, so mu is not held
        // while the destructor runs.
        mine.swap(client);
      }
      mine.reset();
      // Runs after the destructor has returned, so the wait on last also shows that destroying the
      // client inside its own callback does not hang.
      record(std::move(r));
    });
  }
  ASSERT_TRUE(last.Wait());
  EXPECT_TRUE(last.result().err.ok()) << last.result().err.message();
  ASSERT_TRUE(held.WaitFor(kHeld));
  // The ten held calls were never answered by the node; the destructor cancelled them, and each
  // callback still ran once with code 1.
  EXPECT_EQ(held.codes(), (std::map<int, int>{{1, kHeld}}));
}

TEST(RpcClientAsyncDeathTest, StopInCallbackEndsTheProcess) {
  // In this style the child starts the test binary afresh instead of going on from a fork, which
  // matters in a process that has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeNode node;
        auto client = ClientTo(node.target());
        client->IsSyncAsync({}, {}, [](CallResult<::types::Reply>) {
          Panic("stop in a callback");
        });
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      ::testing::ExitedWithCode(2), "panic: stop in a callback");
}

TEST(RpcErrors, CodeNamesAndCodeOfErrors) {
  const char* names[] = {"OK",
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
                         "Unauthenticated"};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(CodeName(i), names[i]);
  // Numbers outside 0 to 16 have no name and are shown as digits, on both sides of the range.
  EXPECT_EQ(CodeName(17), "Code(17)");
  EXPECT_EQ(CodeName(-1), "Code(-1)");

  EXPECT_EQ(Code(Error()), 0);
  // An error that did not come from a call has no status of its own and counts as Unknown, code 2;
  // no error at all is code 0.
  EXPECT_EQ(Code(NewError("plain")), 2);
  Error e = StatusError(5, "gone");
  EXPECT_EQ(Code(e), 5);
  EXPECT_EQ(e.message(), "rpc error: code = NotFound desc = gone");
}

// Run by GrpcLogging below in a child process whose environment asks the
// library for all its log output.
TEST(RpcLoggingChild, DISABLED_CallsWithLibraryTracing) {
  // Three cases that make the library log: a call that succeeds, a refused connection, and a
  // target whose scheme is not known. The last one dials without error and fails in the call.
  FakeNode node;
  auto client = ClientTo(node.target());
  EXPECT_TRUE(client->IsSync({}, {}).err.ok());
  auto closed = ClientTo("127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_FALSE(closed->IsSync({}, {}).err.ok());
  auto bad = ClientTo("no-such-scheme:///x");
  EXPECT_FALSE(bad->IsSync({}, {}).err.ok());
}

TEST(RpcLogging, LibraryLogsReachNeitherStream) {
  char self[4096];
  // readlink() writes no terminating zero, so one byte of the buffer is kept back for it.
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  // The variables are set for the child alone, so this process keeps its own logging. The path is
  // quoted for the shell, and 2>&1 joins the child's two output streams into the one pipe read
  // here.
  std::string cmd = std::string("GRPC_VERBOSITY=DEBUG GRPC_TRACE=all '") +
                    self +
                    "' --gtest_also_run_disabled_tests "
                    "--gtest_filter=RpcLoggingChild.* 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  // Needed beside the exit status: a filter that matched nothing would also exit with 0, and the
  // output would be free of log lines for the wrong reason.
  EXPECT_THAT(out, HasSubstr("[  PASSED  ] 1 test"));
  // The library's own line form: severity letter, date and time, thread,
  // file:line].
  std::regex grpc_line(
      R"((^|\n)[DIEW]\d{4} \d\d:\d\d:\d\d\.\d+ +\d+ \S+:\d+\])");
  EXPECT_FALSE(std::regex_search(out, grpc_line)) << out.substr(0, 2000);
}

}  // namespace
}  // namespace quarnel::rpc
