#include "plugin/dapp/exchange/test/testnode/testnode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>
#include <grpcpp/support/server_callback.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/quote.h"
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

// The calling thread's processor time: what a block costs the worker,
// whatever else the machine runs meanwhile.
std::chrono::nanoseconds ThreadTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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

// A transaction hash (SHA-256) as the records' key, held inline.
struct TxKey {
  std::array<uint64_t, 4> w{};
  bool operator==(const TxKey&) const = default;
};
struct TxKeyHash {
  // The bytes of a hash are already evenly spread.
  size_t operator()(const TxKey& k) const { return k.w[0]; }
};
bool ToKey(std::string_view hash, TxKey* k) {
  if (hash.size() != sizeof k->w) return false;
  std::memcpy(k->w.data(), hash.data(), sizeof k->w);
  return true;
}

// What the node keeps of a transaction it accepted: only what the repeat
// check and QueryTransaction need. The sender is derived again when asked.
struct Record {
  // The encoded transaction, then, once executed, the encoded receipt.
  std::string bytes;
  uint32_t tx_size = 0;
  int32_t index = -1;  // position in its block; -1 until executed
  int64_t height = 0;
  bool has_receipt = false;
};

// A transaction waiting for its block, with its record.
struct Pending {
  pb::Transaction tx;
  Record* record;
};

// Takes connections on a listening socket of its own and hands each to the
// server. gRPC's own listener gives up for good when accept fails for want
// of descriptors; this one then closes a spare descriptor, takes the
// waiting connection and closes it at once (its client sees the connection
// end and may retry), opens the spare again and goes on.
class Acceptor {
 public:
  ~Acceptor() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
    if (spare_ >= 0) ::close(spare_);
  }

  // Binds 127.0.0.1:port and listens; the port picked when port is 0.
  Error Listen(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || wake_ < 0) {
      return Errorf("cannot listen on 127.0.0.1:{}", port);
    }
    int one = 1;
    // Allows binding over connections in TIME_WAIT, never over a listener.
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      if (errno == EADDRINUSE) return Errorf("port {} is in use", port);
      return Errorf("cannot listen on 127.0.0.1:{}", port);
    }
    socklen_t len = sizeof sa;
    if (::listen(fd_, SOMAXCONN) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return Errorf("cannot listen on 127.0.0.1:{}", port);
    }
    port_ = ntohs(sa.sin_port);
    return nullptr;
  }

  int port() const { return port_; }

  void Start(grpc::Server* server) {
    thread_ = std::thread([this, server] { Loop(server); });
  }

  // Ends the accepting thread; safe more than once.
  void Stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }

 private:
  void Loop(grpc::Server* server) {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // Without a spare the loop cannot shed a waiting connection; it looks
      // again a moment later instead of spinning.
      int n = ::poll(p, 2, spare_ < 0 ? 10 : -1);
      if (n < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          grpc::AddInsecureChannelFromFd(server, c);  // owns c from here
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
          ::close(spare_);
          int shed = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (shed >= 0) ::close(shed);
          spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (shed >= 0) continue;
        }
        break;  // none waiting, or nothing to do until descriptors free up
      }
    }
  }

  int fd_ = -1;
  int wake_ = -1;
  int spare_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class Service : public grpc::CallbackGenericService {
 public:
  explicit Service(TestNode::Impl* node) : node_(node) {}
  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* ctx) override;

 private:
  TestNode::Impl* node_;
};

}  // namespace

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
    if (Error err = acceptor_.Listen(opts_.port)) return err;
    port_ = acceptor_.port();
    grpc::ServerBuilder b;
    b.RegisterCallbackGenericService(&service_);
    server_ = b.BuildAndStart();
    if (!server_) return Errorf("cannot listen on 127.0.0.1:{}", opts_.port);
    acceptor_.Start(server_.get());
    if (!opts_.answer_at_once) worker_ = std::thread([this] { Work(); });
    return nullptr;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    progress_.notify_all();
    acceptor_.Stop();
    if (server_) {
      server_->Shutdown(std::chrono::system_clock::now() +
                        std::chrono::seconds(2));
    }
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
                        fmt::format("method {} not served", QuoteCut(call)));
  }

  grpc::Status SendTransaction(std::string_view body, std::string* out) {
    auto tx = std::make_unique<pb::Transaction>();
    Error err = codec::Decode(body, tx.get());
    std::string hash;
    std::string encoded;
    if (!err) hash = types::Hash(*tx);
    if (!err && !opts_.answer_at_once) err = Admit(*tx);
    if (!err && !opts_.answer_at_once) {
      // Kept as the answer to QueryTransaction will carry it.
      auto [bytes, eerr] = codec::Encode(*tx);
      err = eerr;
      encoded = std::move(bytes);
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    if (counters_.received++ == 0) first_ = now;
    Record* record = nullptr;
    if (!err && !opts_.answer_at_once) {
      TxKey key;
      (void)ToKey(hash, &key);
      auto [it, fresh] = records_.try_emplace(key);
      if (!fresh) {
        err = config::ErrTxExist;
      } else {
        record = &it->second;
        record->tx_size = static_cast<uint32_t>(encoded.size());
        record->bytes = std::move(encoded);
      }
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
      progress_.notify_all();
    } else {
      queue_.push_back({std::move(*tx), record});
      // The worker waits either for a first transaction or for a full block.
      if (queue_.size() == 1 || queue_.size() == opts_.max_block) {
        cv_.notify_one();
      }
    }
    return Answer(true, hash, out);
  }

  Service service_{this};
  Acceptor acceptor_;
  Options opts_;
  std::shared_ptr<Executor> executor_;
  config::QuarnelConfigPtr cfg_;
  int64_t min_fee_ = 0;
  int64_t max_fee_ = 0;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::thread worker_;

  // The height and time of the last block begun, for the expiry check.
  std::atomic<int64_t> height_{0};
  std::atomic<int64_t> blocktime_{0};

  // Guards everything below.
  mutable std::mutex mu_;
  std::condition_variable cv_;        // queue grew, hold ended, node stopped
  std::condition_variable progress_;  // executed grew, node stopped
  bool stopped_ = false;
  bool finished_ = false;  // stop_after reached
  bool held_ = false;
  std::deque<Pending> queue_;
  // Every accepted transaction by hash; the pointers stay valid.
  std::unordered_map<TxKey, Record, TxKeyHash> records_;
  std::vector<int64_t> block_times_;  // by height - 1
  Counters counters_;
  Clock::time_point first_{}, last_{};
  std::chrono::nanoseconds busy_{};

 private:
  // The checks a node's transaction pool makes before it takes one.
  Error Admit(const pb::Transaction& tx) const {
    if (tx.execer() != opts_.execer) return config::ErrExecNameNotAllow;
    auto [group, gerr] = types::GetTxGroup(tx);
    if (gerr) return gerr;
    if (group) return config::ErrTxGroupNotSupport;
    // The earliest block the transaction can go into.
    const int64_t height = height_.load(std::memory_order_relaxed) + 1;
    if (cfg_) {
      if (Error err = types::Check(tx, *cfg_, height, min_fee_, max_fee_)) {
        return err;
      }
      const int64_t now = std::max(UnixSeconds(), blocktime_.load());
      if (types::IsExpire(tx, *cfg_, height, now)) return config::ErrTxExpire;
    }
    if (!types::CheckSign(tx)) return config::ErrSign;
    return executor_->CheckTx(tx);
  }

  grpc::Status QueryTransaction(std::string_view body, std::string* out) {
    pb::ReqHash req;
    if (Error err = codec::Decode(body, &req)) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err.message());
    }
    pb::TransactionDetail d;
    {
      std::lock_guard<std::mutex> lock(mu_);
      TxKey key;
      auto it = ToKey(req.hash(), &key) ? records_.find(key) : records_.end();
      if (it == records_.end() || it->second.index < 0) {
        return grpc::Status(grpc::StatusCode::NOT_FOUND,
                            config::ErrTxNotExist.message());
      }
      const Record& r = it->second;
      std::string_view bytes = r.bytes;
      Error err = codec::Decode(bytes.substr(0, r.tx_size), d.mutable_tx());
      if (!err && r.has_receipt) {
        err = codec::Decode(bytes.substr(r.tx_size), d.mutable_receipt());
      }
      if (err) return grpc::Status(grpc::StatusCode::INTERNAL, err.message());
      d.set_height(r.height);
      d.set_index(r.index);
      d.set_blocktime(block_times_[static_cast<size_t>(r.height - 1)]);
    }
    d.set_fromaddr(types::From(d.tx()));
    return EncodeTo(d, out);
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
    std::vector<pb::Transaction> block;
    std::vector<Record*> records;
    std::unique_lock<std::mutex> lock(mu_);
    auto ready = [this] { return stopped_ || (!held_ && !queue_.empty()); };
    for (;;) {
      cv_.wait(lock, ready);
      if (stopped_) return;
      if (queue_.size() < opts_.max_block && opts_.gather.count() > 0) {
        cv_.wait_for(lock, opts_.gather, [this] {
          return stopped_ || queue_.size() >= opts_.max_block;
        });
        if (stopped_) return;
      }
      const auto began = ThreadTime();
      block.clear();
      records.clear();
      while (!queue_.empty() && block.size() < opts_.max_block) {
        block.push_back(std::move(queue_.front().tx));
        records.push_back(queue_.front().record);
        queue_.pop_front();
      }
      const int64_t height = static_cast<int64_t>(block_times_.size()) + 1;
      const int64_t blocktime =
          std::max(UnixSeconds(),
                   block_times_.empty() ? int64_t{0} : block_times_.back());
      block_times_.push_back(blocktime);
      height_.store(height);
      blocktime_.store(blocktime);
      lock.unlock();
      std::vector<pb::ReceiptData> receipts;
      ExecStats stats;
      {
        std::lock_guard<std::mutex> exec(exec_mu_);
        receipts = executor_->ExecBlock(block, blocktime);
        stats = executor_->Stats();
      }
      // A record is read only once its index is set under the lock, so its
      // bytes may grow here without it.
      int64_t failed = 0;
      for (size_t i = 0; i < block.size(); ++i) {
        Record* r = records[i];
        if (i >= receipts.size()) continue;
        if (receipts[i].ty() != kExecOk) ++failed;
        (void)codec::EncodeAppend(receipts[i], &r->bytes);
        r->has_receipt = true;
      }
      lock.lock();
      for (size_t i = 0; i < block.size(); ++i) {
        records[i]->height = height;
        records[i]->index = static_cast<int32_t>(i);
      }
      counters_.failed +=
          failed + static_cast<int64_t>(block.size()) -
          static_cast<int64_t>(std::min(block.size(), receipts.size()));
      counters_.executed += static_cast<int64_t>(block.size());
      counters_.trades = stats.trades;
      counters_.open_orders = stats.open_orders;
      counters_.blocks = height;
      last_ = Clock::now();
      busy_ += ThreadTime() - began;
      progress_.notify_all();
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

pb::Reply TestNode::Submit(std::string_view body) {
  std::string out;
  pb::Reply r;
  grpc::Status st = impl_->SendTransaction(body, &out);
  if (!st.ok() || codec::Decode(out, &r)) {
    r.set_isok(false);
    r.set_msg(st.error_message());
  }
  return r;
}

void TestNode::Hold(bool on) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu_);
    impl_->held_ = on;
  }
  impl_->cv_.notify_all();
}

Counters TestNode::counters() const {
  std::lock_guard<std::mutex> lock(impl_->mu_);
  Counters c = impl_->counters_;
  if (c.received > 0 && impl_->last_ > impl_->first_) {
    c.seconds =
        std::chrono::duration<double>(impl_->last_ - impl_->first_).count();
  }
  c.busy_seconds = std::chrono::duration<double>(impl_->busy_).count();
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
  double rate = c.seconds > 0 ? static_cast<double>(done) / c.seconds : 0;
  std::string out = fmt::format(
      "{}: {}\nfailed: {}\nrefused: {}\ntrades: {}\nleft in the book: {}\n"
      "orders per second: {:.0f}\n",
      c.answer_at_once ? "answered" : "executed", done, c.failed, c.refused,
      c.trades, c.open_orders, rate);
  if (!c.answer_at_once) {
    double per = c.executed > 0
                     ? c.busy_seconds * 1e6 / static_cast<double>(c.executed)
                     : 0;
    out += fmt::format("blocks: {}\nexecution per order: {:.1f} us\n", c.blocks,
                       per);
  }
  return out;
}

}  // namespace quarnel::testnode
