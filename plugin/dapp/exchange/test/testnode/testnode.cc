/*
 * Accepts transactions over gRPC, queues them and has one worker thread run them on the executor
 * block by block. A generic service creates one reactor per call, which passes the method path and
 * raw bytes to the node and writes back the encoded answer. Accepted transactions go through the
 * queue to the worker, which stores their details for later lookup and updates the counters that
 * waiting owners watch. One mutex guards this shared state and a second one serialises use of the
 * executor. In answer-at-once mode there is no worker, and the counters are updated as each call
 * is answered.
 */
#include "plugin/dapp/exchange/test/testnode/testnode.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "blockchain.pb.h"
#include "common.pb.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/tx.h"

namespace quarnel::testnode {

namespace {

// Path of a call up to the method name: "/types.quarnel/QueryChain" leaves "QueryChain" for Handle
// to dispatch on.
constexpr std::string_view kPathPrefix = "/types.quarnel/";

using Clock = std::chrono::steady_clock;

// Receipt type of a transaction whose action succeeded.
constexpr int32_t kExecOk = 2;

// Whether another socket listens on 127.0.0.1:port. gRPC alone would either
// share the port (SO_REUSEPORT) or give no reason for its failure.
bool PortInUse(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without a probe socket the answer is no, which leaves the verdict to gRPC's own bind in
  // Listen.
  if (fd < 0) return false;
  int one = 1;
  // Allows binding over connections in TIME_WAIT, never over a listener.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only EADDRINUSE counts as taken; a bind refused for another reason, such as missing
  // permission, ends in Listen's general error.
  bool in_use = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
                errno == EADDRINUSE;
  ::close(fd);
  return in_use;
}

// Joins the slices a message may arrive in, since the codec needs contiguous bytes. A failed dump
// gives an empty string.
std::string Flatten(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const auto& s : slices) {
    out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return out;
}

// Leaves out untouched when encoding fails and reports INTERNAL instead.
template <typename M>
grpc::Status EncodeTo(const M& m, std::string* out) {
  auto [bytes, err] = codec::Encode(m);
  if (err) return grpc::Status(grpc::StatusCode::INTERNAL, err.message());
  *out = std::move(bytes);
  return grpc::Status::OK;
}

// A refusal travels inside the Reply with gRPC status OK, so a client can tell it from a failed
// call.
grpc::Status Answer(bool ok, std::string msg, std::string* out) {
  pb::Reply r;
  r.set_isok(ok);
  r.set_msg(std::move(msg));
  return EncodeTo(r, out);
}

class Service : public grpc::CallbackGenericService {
 public:
  explicit Service(TestNode::Impl* node) : node_(node) {}
  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* ctx) override;

 private:
  TestNode::Impl* node_;
};

}  // namespace

// Holds the server, the worker and their shared state. The worker releases mu_ before it takes
// exec_mu_ and the request handlers take just one of them, so the two are never held together.
// Keep it that way: nesting them would stall SendTransaction for the length of a block.
class TestNode::Impl {
 public:
  Impl(const Options& opts, std::shared_ptr<Executor> executor,
       config::QuarnelConfigPtr cfg)
      : opts_(opts), executor_(std::move(executor)), cfg_(std::move(cfg)) {
    // With a limit of 0, Work would take empty blocks forever while the queue never shrank.
    if (opts_.max_block == 0) opts_.max_block = 1;
    counters_.answer_at_once = opts_.answer_at_once;
    min_fee_ = cfg_ ? cfg_->GInt("MinFee") : 0;
    max_fee_ = cfg_ ? cfg_->GInt("MaxFee") : 0;
  }

  ~Impl() { Stop(); }

  Error Listen() {
    if (opts_.port != 0 && PortInUse(opts_.port)) {
      return Errorf("port {} is in use", opts_.port);
    }
    grpc::ServerBuilder b;
    // Without this, gRPC could share the port with another process through SO_REUSEPORT, and calls
    // would be split between the two.
    b.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // BuildAndStart fills port_ with the bound port, which is how port 0 turns into the kernel's
    // choice; it stays 0 if the bind fails.
    b.AddListeningPort(fmt::format("127.0.0.1:{}", opts_.port),
                       grpc::InsecureServerCredentials(), &port_);
    b.RegisterCallbackGenericService(&service_);
    server_ = b.BuildAndStart();
    if (!server_ || port_ == 0) {
      server_.reset();
      // Probes again because another socket may have taken the port after the first check.
      if (opts_.port != 0 && PortInUse(opts_.port)) {
        return Errorf("port {} is in use", opts_.port);
      }
      return Errorf("cannot listen on 127.0.0.1:{}", opts_.port);
    }
    // Started last, so a failed Listen leaves no thread to join.
    if (!opts_.answer_at_once) worker_ = std::thread([this] { Work(); });
    return nullptr;
  }

  // The flag is set under mu_ so that a thread about to wait cannot miss the wakeup. Both
  // destructors end up here as well, and calls after the first return at once.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    progress_.notify_all();
    if (server_) {
      // Calls in progress get two seconds to finish before gRPC cancels them.
      server_->Shutdown(std::chrono::system_clock::now() +
                        std::chrono::seconds(2));
    }
    // A block already being executed is completed first; Work checks stopped_ only between blocks.
    if (worker_.joinable()) worker_.join();
    if (server_) server_->Wait();
  }

  // Answers one call; out holds the encoded response when the status is OK.
  grpc::Status Handle(const std::string& method, std::string_view body,
                      std::string* out) {
    if (method.compare(0, kPathPrefix.size(), kPathPrefix) != 0) {
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown service");
    }
    std::string_view call = std::string_view(method).substr(kPathPrefix.size());
    if (call == "SendTransaction") return SendTransaction(body, out);
    if (call == "QueryTransaction") return QueryTransaction(body, out);
    if (call == "QueryChain") return QueryChain(body, out);
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        fmt::format("method {} not served", call));
  }

  // Declared before server_ and so destroyed after it, because the server uses the registered
  // service by pointer.
  Service service_{this};
  Options opts_;
  std::shared_ptr<Executor> executor_;
  config::QuarnelConfigPtr cfg_;
  int64_t min_fee_ = 0;
  int64_t max_fee_ = 0;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::thread worker_;

  // Guards everything below.
  mutable std::mutex mu_;
  std::condition_variable cv_;        // queue grew, node stopped
  std::condition_variable progress_;  // executed grew, node stopped
  bool stopped_ = false;
  bool finished_ = false;  // stop_after reached
  std::deque<pb::Transaction> queue_;
  // Entries are never removed, so a transaction is still refused as a duplicate after it was
  // executed.
  std::unordered_set<std::string> seen_;  // hashes accepted
  // Keyed by the hash that SendTransaction answers with; filled by Work once a block is finished.
  std::unordered_map<std::string, pb::TransactionDetail> done_;
  // Height of the last block taken from the queue; the first block gets 1.
  int64_t height_ = 0;
  Counters counters_;
  Clock::time_point first_{}, last_{};

 private:
  grpc::Status SendTransaction(std::string_view body, std::string* out) {
    auto tx = std::make_unique<pb::Transaction>();
    Error err = codec::Decode(body, tx.get());
    std::string hash;
    if (!err) hash = types::Hash(*tx);
    // Decoding, hashing and the signature check run before mu_ is taken, so concurrent calls can
    // do this work in parallel.
    if (!err && !opts_.answer_at_once) err = Admit(*tx);
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    // Only the first call sees 0 here, so it starts the clock, even if its transaction is then
    // refused.
    if (counters_.received++ == 0) first_ = now;
    // The hash is recorded only after the other checks passed, so a transaction refused by them
    // does not block a later attempt. Checking and inserting in one step under the lock lets just
    // one of two simultaneous copies in.
    if (!err && !opts_.answer_at_once && !seen_.insert(hash).second) {
      err = config::ErrTxExist;
    }
    if (err) {
      ++counters_.refused;
      return Answer(false, err.message(), out);
    }
    ++counters_.accepted;
    if (opts_.answer_at_once) {
      last_ = now;
      if (opts_.stop_after > 0 && counters_.accepted >= opts_.stop_after) {
        finished_ = true;
      }
      // Notified for every answer, not only at stop_after, because WaitDone may be waiting for a
      // smaller count.
      progress_.notify_all();
    } else {
      queue_.push_back(std::move(*tx));
      cv_.notify_one();
    }
    return Answer(true, hash, out);
  }

  // The checks a node's transaction pool makes before it takes one.
  Error Admit(const pb::Transaction& tx) const {
    // The order decides which error a client sees when several apply: a wrong executor name hides
    // a low fee, which hides a bad signature.
    if (tx.execer() != opts_.execer) return config::ErrExecNameNotAllow;
    if (cfg_) {
      if (Error err = types::Check(tx, *cfg_, 0, min_fee_, max_fee_)) {
        return err;
      }
    }
    if (!types::CheckSign(tx)) return config::ErrSign;
    return nullptr;
  }

  grpc::Status QueryTransaction(std::string_view body, std::string* out) {
    pb::ReqHash req;
    if (Error err = codec::Decode(body, &req)) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err.message());
    }
    // The lock is held through the encoding because the worker writes to done_. A transaction that
    // is queued or still executing is not found yet.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = done_.find(req.hash());
    if (it == done_.end()) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND,
                          config::ErrTxNotExist.message());
    }
    return EncodeTo(it->second, out);
  }

  grpc::Status QueryChain(std::string_view body, std::string* out) {
    pb::ChainExecutor req;
    if (Error err = codec::Decode(body, &req)) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err.message());
    }
    // Start allows a null executor in answer-at-once mode, so queries must be refused here.
    if (!executor_) {
      return Answer(false, config::ErrActionNotSupport.message(), out);
    }
    Result<std::string> r;
    {
      // Waits for a running block to end, so a query sees the state between blocks.
      std::lock_guard<std::mutex> lock(exec_mu_);
      r = executor_->Query(req.driver(), req.funcname(), req.param());
    }
    if (r.err) return Answer(false, r.err.message(), out);
    // The encoded query result is carried in the msg field, where a failure has its error text.
    return Answer(true, std::move(r.value), out);
  }

  // Hands the queue to the executor, one block at a time, until stopped.
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      std::vector<pb::Transaction> block;
      // Takes what is there rather than waiting for a full block: with max_block 1000 and 2500
      // queued, the blocks hold 1000, 1000 and 500.
      while (!queue_.empty() && block.size() < opts_.max_block) {
        block.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      int64_t height = ++height_;
      // Released during execution so that SendTransaction can keep filling the queue.
      lock.unlock();
      std::vector<pb::ReceiptData> receipts;
      ExecStats stats;
      {
        std::lock_guard<std::mutex> exec(exec_mu_);
        receipts = executor_->ExecBlock(block);
        stats = executor_->Stats();
      }
      std::vector<std::pair<std::string, pb::TransactionDetail>> details;
      details.reserve(block.size());
      for (size_t i = 0; i < block.size(); ++i) {
        pb::TransactionDetail d;
        // The hash and the sender must be read before block[i] is moved into the detail below.
        std::string hash = types::Hash(block[i]);
        // If the executor returns too few receipts, the rest stay empty; their type is not
        // kExecOk, so they count as failed.
        if (i < receipts.size()) *d.mutable_receipt() = std::move(receipts[i]);
        d.set_height(height);
        d.set_index(static_cast<int64_t>(i));
        d.set_fromaddr(types::From(block[i]));
        *d.mutable_tx() = std::move(block[i]);
        details.emplace_back(std::move(hash), std::move(d));
      }
      lock.lock();
      // Counts failures before the next loop moves the details away.
      for (const auto& [hash, d] : details) {
        if (d.receipt().ty() != kExecOk) ++counters_.failed;
      }
      for (auto& [hash, d] : details) done_[hash] = std::move(d);
      counters_.executed += static_cast<int64_t>(details.size());
      counters_.trades = stats.trades;
      counters_.open_orders = stats.open_orders;
      last_ = Clock::now();
      progress_.notify_all();
      // Tested after whole blocks, so the total can pass the limit: stop_after 1500 with two
      // blocks of 1000 ends at 2000.
      if (opts_.stop_after > 0 && counters_.executed >= opts_.stop_after) {
        // The owner sees it in Wait and stops the node.
        finished_ = true;
        progress_.notify_all();
        return;
      }
    }
  }

  // Serialises executor calls (blocks and queries).
  std::mutex exec_mu_;
};

namespace {

// One unary call: read the request, answer it, finish.
class Call : public grpc::ServerGenericBidiReactor {
 public:
  // Starts the read at once; OnReadDone follows when the request has arrived or the stream has
  // ended without one.
  Call(TestNode::Impl* node, grpc::GenericCallbackServerContext* ctx)
      : node_(node), method_(ctx->method()) {
    StartRead(&in_);
  }
  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
      return;
    }
    std::string reply;
    grpc::Status st = node_->Handle(method_, Flatten(in_), &reply);
    if (!st.ok()) {
      Finish(st);
      return;
    }
    grpc::Slice s(reply);
    // Kept in a member because the write runs on after this method returns and needs the buffer
    // until it completes.
    out_ = grpc::ByteBuffer(&s, 1);
    StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
  }
  // The last callback gRPC makes on a reactor, so the object made with new in CreateReactor can
  // free itself here.
  void OnDone() override { delete this; }

 private:
  TestNode::Impl* node_;
  std::string method_;
  grpc::ByteBuffer in_, out_;
};

grpc::ServerGenericBidiReactor* Service::CreateReactor(
    grpc::GenericCallbackServerContext* ctx) {
  return new Call(node_, ctx);
}

}  // namespace

TestNode::TestNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestNode::~TestNode() { Stop(); }

Result<std::unique_ptr<TestNode>> TestNode::Start(
    const Options& opts, std::shared_ptr<Executor> executor,
    config::QuarnelConfigPtr cfg) {
  if (!executor && !opts.answer_at_once) {
    return {nullptr, NewError("an executing node needs an executor")};
  }
  auto impl = std::make_unique<Impl>(opts, std::move(executor), std::move(cfg));
  // On failure impl is destroyed here; its Stop finds neither a server nor a worker to end.
  if (Error err = impl->Listen()) return {nullptr, err};
  return {std::unique_ptr<TestNode>(new TestNode(std::move(impl))), nullptr};
}

int TestNode::port() const { return impl_->port_; }

Counters TestNode::counters() const {
  std::lock_guard<std::mutex> lock(impl_->mu_);
  Counters c = impl_->counters_;
  // Until something has been executed or answered, last_ is not later than first_, and seconds
  // stays 0.
  if (c.received > 0 && impl_->last_ > impl_->first_) {
    c.seconds =
        std::chrono::duration<double>(impl_->last_ - impl_->first_).count();
  }
  return c;
}

bool TestNode::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu_);
  // The condition is tested before waiting, so a node that has already stopped or finished returns
  // true at once.
  return impl_->progress_.wait_for(
      lock, timeout, [this] { return impl_->stopped_ || impl_->finished_; });
}

bool TestNode::WaitDone(int64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu_);
  return impl_->progress_.wait_for(lock, timeout, [this, n] {
    const Counters& c = impl_->counters_;
    // Compares totals since the start, not since this call, so a count reached earlier returns at
    // once.
    return (impl_->opts_.answer_at_once ? c.accepted : c.executed) >= n;
  });
}

void TestNode::Stop() { impl_->Stop(); }

std::string ProgressLine(const Counters& c) {
  return fmt::format("received {} executed {} refused {} trades {}", c.received,
                     c.executed, c.refused, c.trades);
}

std::string Summary(const Counters& c) {
  int64_t done = c.answer_at_once ? c.accepted : c.executed;
  // The rate includes failed transactions, and is 0 when no time was measured: 4000 executed in 2
  // seconds, 10 of them failed, gives 2000.
  double rate = c.seconds > 0 ? static_cast<double>(done) / c.seconds : 0;
  return fmt::format(
      "{}: {}\nfailed: {}\nrefused: {}\ntrades: {}\nleft in the book: {}\n"
      "orders per second: {:.0f}\n",
      c.answer_at_once ? "answered" : "executed", done, c.failed, c.refused,
      c.trades, c.open_orders, rate);
}

}  // namespace quarnel::testnode
