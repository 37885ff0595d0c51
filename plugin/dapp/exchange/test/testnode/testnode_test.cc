/*
 * Runs the test node on a kernel-picked loopback port, with a fake executor or none, and checks
 * what clients see. The fixture builds the config and a key once per test, StartNode brings up the
 * node and a client, and Order and Send produce signed transactions and their replies.
 * SendTransaction answers before execution, so a test waits with WaitDone before it looks at
 * receipts, executed counts or the fake's recorded blocks. The worker thread writes those records,
 * hence the fake's mutex. Requests the typed client would not produce go through RawCall.
 */
#include "plugin/dapp/exchange/test/testnode/testnode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/address/address.h"
#include "common/crypto/crypto.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"
#include "types/rpc/rpc_client.h"
#include "types/tx.h"

namespace quarnel::testnode {
namespace {

using namespace std::chrono_literals;

// Records the blocks it is given and their times and answers each
// transaction with an ExecOk receipt carrying one log of its block's
// number. Its CheckTx refuses the payload "unchecked" with kCheckErr.
class FakeExecutor : public Executor {
 public:
  // A null Error means success here, so funding succeeds for every address.
  Error Fund(const std::string&, Funds) override { return nullptr; }
  // Takes no lock: it may run on any thread, also during ExecBlock, and touches only tx and a
  // constant.
  Error CheckTx(const pb::Transaction& tx) override {
    return tx.payload() == "unchecked" ? kCheckErr : Error();
  }
  std::vector<pb::ReceiptData> ExecBlock(
      const std::vector<pb::Transaction>& txs, int64_t blocktime) override {
    // Held for the whole call, because the test thread reads blocks and times while the worker may
    // be adding to them.
    std::lock_guard<std::mutex> lock(mu);
    // Pushed before the receipts are made, so blocks.size() below is the block's number counted
    // from 1: the logs of the first block carry ty 1.
    blocks.push_back(txs);
    times.push_back(blocktime);
    std::vector<pb::ReceiptData> out(txs.size());
    for (size_t i = 0; i < txs.size(); ++i) {
      auto& r = out[i];
      // A payload "fail" fails, as an order without funds would.
      r.set_ty(txs[i].payload() == "fail" ? 1 : 2);
      r.add_logs()->set_ty(static_cast<int32_t>(blocks.size()));
    }
    return out;
  }
  // Echoes its three arguments, so a test can see that each reached the executor in its place:
  // "exchange", "QueryMarketDepth" and "p" give "exchange/QueryMarketDepth/p". The function name
  // "Fail" takes the error path.
  Result<std::string> Query(const std::string& driver, const std::string& func,
                            const std::string& param) override {
    if (func == "Fail") return {"", config::ErrNotFound};
    return {driver + "/" + func + "/" + param, nullptr};
  }
  // Fixed, distinct numbers: a test that finds 7 trades and 3 open orders in the counters knows
  // they came from here and were not swapped.
  ExecStats Stats() const override { return {7, 3}; }

  // Shared by the tests, which compare its text with the msg of a refused reply.
  inline static const Error kCheckErr = NewError("the fake check failed");
  // Guards blocks and times; a test locks it before reading either.
  std::mutex mu;
  std::vector<std::vector<pb::Transaction>> blocks;
  // Parallel to blocks: times[i] is the time given with blocks[i].
  std::vector<int64_t> times;
};

class TestNodeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test's body, so tests use cfg_ and key_ without
  // checking them.
  void SetUp() override {
    cfg_ = config::NewQuarnelConfig(config::cfgstring);
    cfg_->SetTitleOnlyForTest("quarnel");
    auto [scheme, err] = crypto::New("secp256k1");
    ASSERT_FALSE(err);
    auto [key, err2] = scheme->GenKey();
    ASSERT_FALSE(err2);
    key_ = std::move(key);
  }

  // May be called again within a test. The new node is already serving when the assignment to
  // node_ destroys the old one, and conn_ and client_ are then replaced to match. Whatever port
  // the caller set is overwritten with 0, so tests do not compete for a fixed port.
  void StartNode(Options opts, std::shared_ptr<Executor> ex) {
    opts.port = 0;
    auto [node, err] = TestNode::Start(opts, std::move(ex), cfg_);
    ASSERT_FALSE(err) << err.message();
    node_ = std::move(node);
    auto [conn, err2] = rpc::DialInsecure(target());
    ASSERT_FALSE(err2);
    conn_ = conn;
    client_ = rpc::NewQuarnelClient(conn);
  }

  // Needs a node: call it after StartNode. After a second StartNode it gives the new node's
  // address.
  std::string target() const {
    return "127.0.0.1:" + std::to_string(node_->port());
  }

  // A completed, signed transaction of the exchange with payload p.
  pb::Transaction Order(const std::string& p) {
    pb::Transaction tx;
    tx.set_payload(p);
    // Completed before it is signed, since the signature covers the completed fields. A test that
    // alters a field afterwards must sign again, unless it wants ErrSign.
    auto [out, err] = types::FormatTx(*cfg_, "exchange", &tx);
    EXPECT_FALSE(err);
    EXPECT_TRUE(types::Sign(&tx, 1, *key_).ok());
    return tx;
  }

  // A refusal is an ordinary reply with isok false, not a call error. A failed call is recorded as
  // a test failure and gives an empty Reply, whose isok is false as well.
  pb::Reply Send(const pb::Transaction& tx) {
    auto [reply, err] = client_->SendTransaction({}, tx);
    EXPECT_FALSE(err) << err.message();
    return reply ? *reply : pb::Reply{};
  }

  config::QuarnelConfigPtr cfg_;
  crypto::PrivKeyPtr key_;
  // Declared before conn_ and client_, so it is destroyed after them: the client side goes first,
  // then the node stops.
  std::unique_ptr<TestNode> node_;
  rpc::ClientConn conn_;
  std::shared_ptr<rpc::QuarnelClient> client_;
};

TEST_F(TestNodeTest, AcceptedOrderIsExecutedAndItsReceiptAnswered) {
  auto ex = std::make_shared<FakeExecutor>();
  StartNode({}, ex);
  pb::Transaction tx = Order("order");
  pb::Reply reply = Send(tx);
  EXPECT_TRUE(reply.isok()) << reply.msg();
  EXPECT_EQ(reply.msg(), types::Hash(tx));
  // The reply only says that the transaction was queued; without this wait the query below could
  // come before execution and get NOT_FOUND.
  ASSERT_TRUE(node_->WaitDone(1, 10s));

  pb::ReqHash req;
  req.set_hash(reply.msg());
  auto [detail, err] = client_->QueryTransaction({}, req);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(detail->receipt().ty(), 2);
  ASSERT_EQ(detail->receipt().logs_size(), 1);
  EXPECT_EQ(detail->tx().payload(), "order");
  EXPECT_EQ(detail->fromaddr(), address::PubKeyToAddr(key_->PubKey()->Bytes()));

  Counters c = node_->counters();
  EXPECT_EQ(c.received, 1);
  EXPECT_EQ(c.executed, 1);
  EXPECT_EQ(c.failed, 0);
  EXPECT_EQ(c.refused, 0);
  // The 7 and 3 of FakeExecutor::Stats.
  EXPECT_EQ(c.trades, 7);
  EXPECT_EQ(c.open_orders, 3);
}

TEST_F(TestNodeTest, FailedExecutionIsCountedApart) {
  StartNode({}, std::make_shared<FakeExecutor>());
  // Accepted although it will fail: failure shows only in the receipt, whose ty is 1. Such a
  // transaction still counts as executed, hence 2 executed and 1 failed below.
  ASSERT_TRUE(Send(Order("fail")).isok());
  ASSERT_TRUE(Send(Order("ok")).isok());
  ASSERT_TRUE(node_->WaitDone(2, 10s));
  Counters c = node_->counters();
  EXPECT_EQ(c.executed, 2);
  EXPECT_EQ(c.failed, 1);
}

TEST_F(TestNodeTest, UnknownTransactionIsNotFound) {
  StartNode({}, std::make_shared<FakeExecutor>());
  pb::ReqHash req;
  // As long as a real hash, but belonging to no transaction sent here.
  req.set_hash(std::string(32, '\1'));
  auto [detail, err] = client_->QueryTransaction({}, req);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), static_cast<int>(grpc::StatusCode::NOT_FOUND));
  EXPECT_NE(err.message().find("ErrTxNotExist"), std::string::npos);
}

TEST_F(TestNodeTest, RefusesWhatAPoolWouldRefuse) {
  auto ex = std::make_shared<FakeExecutor>();
  StartNode({}, ex);
  pb::Transaction good = Order("good");
  // Sent first and accepted, so that the last case, the same transaction again, meets ErrTxExist.
  ASSERT_TRUE(Send(good).isok());

  pb::Transaction other_exec = good;
  other_exec.set_execer("coins");
  // Signed again after the change, as is low_fee, so that the altered field is the only thing
  // wrong with the transaction.
  EXPECT_TRUE(types::Sign(&other_exec, 1, *key_).ok());

  pb::Transaction low_fee = good;
  low_fee.set_fee(1);
  EXPECT_TRUE(types::Sign(&low_fee, 1, *key_).ok());

  pb::Transaction bad_sig = Order("bad");
  std::string sig = bad_sig.signature().signature();
  // Flips one bit in the middle; the signature keeps its length and the signed fields stay as they
  // were.
  sig[sig.size() / 2] ^= 1;
  bad_sig.mutable_signature()->set_signature(sig);

  pb::Transaction changed = Order("changed");
  changed.set_payload("changed after signing");

  struct Case {
    const char* name;
    const pb::Transaction* tx;
    Error want;
  } cases[] = {
      {"another executor", &other_exec, config::ErrExecNameNotAllow},
      {"fee below the size's", &low_fee, config::ErrTxFeeTooLow},
      {"signature altered", &bad_sig, config::ErrSign},
      {"payload altered", &changed, config::ErrSign},
      {"sent twice", &good, config::ErrTxExist},
  };
  for (const auto& c : cases) {
    pb::Reply r = Send(*c.tx);
    EXPECT_FALSE(r.isok()) << c.name;
    EXPECT_EQ(r.msg(), c.want.message()) << c.name;
  }
  ASSERT_TRUE(node_->WaitDone(1, 10s));
  Counters c = node_->counters();
  // The accepted one and the five cases: a refused transaction counts as received too.
  EXPECT_EQ(c.received, 6);
  EXPECT_EQ(c.refused, 5);
  EXPECT_EQ(c.executed, 1);
  std::lock_guard<std::mutex> lock(ex->mu);
  ASSERT_EQ(ex->blocks.size(), 1u);
  EXPECT_EQ(ex->blocks[0].size(), 1u);
}

int64_t NowSeconds() {
  // Cut to whole seconds, the unit of block times, so that a block run within the same second
  // still satisfies before <= time <= after.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(TestNodeTest, EachBlockHasTheRealTimeAndItsDetailsSayIt) {
  auto ex = std::make_shared<FakeExecutor>();
  StartNode({}, ex);
  std::vector<std::vector<std::string>> hashes(2);
  std::vector<int64_t> before, after;
  for (int b = 0; b < 2; ++b) {
    before.push_back(NowSeconds());
    // Held, so that the three go into one block.
    node_->Hold(true);
    for (int i = 0; i < 3; ++i) {
      pb::Reply r = Send(Order(fmt::format("b{}t{}", b, i)));
      ASSERT_TRUE(r.isok()) << r.msg();
      hashes[b].push_back(r.msg());
    }
    node_->Hold(false);
    // The count runs over the node's whole life, not per block: 3 after the first round, 6 after
    // the second. The hold must be lifted before this, or nothing is executed and the wait times
    // out.
    ASSERT_TRUE(node_->WaitDone(3 * (b + 1), 10s));
    after.push_back(NowSeconds());
  }
  std::vector<int64_t> times;
  {
    // Copies the times and releases the lock before the queries below.
    std::lock_guard<std::mutex> lock(ex->mu);
    ASSERT_EQ(ex->blocks.size(), 2u);
    times = ex->times;
  }
  for (int b = 0; b < 2; ++b) {
    EXPECT_GE(times[b], before[b]);
    EXPECT_LE(times[b], after[b]);
    for (int i = 0; i < 3; ++i) {
      pb::ReqHash req;
      req.set_hash(hashes[b][i]);
      auto [d, err] = client_->QueryTransaction({}, req);
      ASSERT_FALSE(err) << err.message();
      // Heights start at 1 and indexes at 0: the second transaction of the first block has height
      // 1 and index 1.
      EXPECT_EQ(d->height(), b + 1);
      EXPECT_EQ(d->index(), i);
      EXPECT_EQ(d->blocktime(), times[b]);
    }
  }
  EXPECT_GE(times[1], times[0]);
  EXPECT_EQ(node_->counters().blocks, 2);
}

// A signed group of two exchange transactions, carried as one.
pb::Transaction GroupCarrier(const config::QuarnelConfig& cfg,
                             const crypto::PrivKey& key, int32_t count) {
  // The order of steps matters: group counts and fees are final before RebuiltGroup, and signing
  // comes last so that the signatures cover the rebuilt members. The closing Check shows the group
  // is valid in itself, so a node that refuses it does so because it is a group and not because it
  // is malformed.
  pb::Transactions g;
  for (int i = 0; i < 2; ++i) {
    pb::Transaction* m = g.add_txs();
    m->set_payload("member" + std::to_string(i));
    auto [out, err] = types::FormatTx(cfg, "exchange", m);
    EXPECT_FALSE(err);
    m->set_groupcount(count);
  }
  // The first member pays for both.
  g.mutable_txs(0)->set_fee(2 * g.txs(1).fee());
  g.mutable_txs(1)->set_fee(0);
  types::RebuiltGroup(&g);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(types::SignN(&g, i, 1, key));
  EXPECT_FALSE(types::Check(g, cfg, 1, cfg.GInt("MinFee"), cfg.GInt("MaxFee")));
  return *types::Tx(g);
}

TEST_F(TestNodeTest, RefusesWhatTheContractOrTheClockRefuses) {
  auto ex = std::make_shared<FakeExecutor>();
  StartNode({}, ex);
  auto expiring = [&](const std::string& payload, int64_t expire) {
    pb::Transaction tx = Order(payload);
    // Order has already signed the transaction, so the new expiry needs a new signature; without
    // it the cases meant to be accepted would get ErrSign.
    tx.set_expire(expire);
    EXPECT_FALSE(types::Sign(&tx, 1, *key_));
    return tx;
  };
  // An expire up to 1000000000 is read as a height, a greater one as seconds since the epoch. The
  // cases show both sides: read as a time, 1000000000 lies in 2001 and would be refused; read as a
  // height, now - 60 is far above height 1 and would be accepted.
  const int64_t now = NowSeconds();
  pb::Transaction group = GroupCarrier(*cfg_, *key_, 2);
  pb::Transaction count_one = Order("count one");
  // Claims a group but carries none. This gets the error of reading the group, ErrTxGroupCount,
  // where the well-formed group gets ErrTxGroupNotSupport.
  count_one.set_groupcount(1);
  EXPECT_FALSE(types::Sign(&count_one, 1, *key_));
  struct Case {
    const char* name;
    pb::Transaction tx;
    Error want;  // nil: accepted
  } cases[] = {
      {"the contract's check fails", Order("unchecked"),
       FakeExecutor::kCheckErr},
      // The first block is at height 1: an expiry at height 1 has passed
      // there, one at height 2 has not.
      {"expired at the next height", expiring("h1", 1), config::ErrTxExpire},
      {"valid at the next height", expiring("h2", 2), nullptr},
      {"last height before the bound", expiring("bound", 1000000000), nullptr},
      {"expired a minute ago", expiring("t-60", now - 60), config::ErrTxExpire},
      {"expires in an hour", expiring("t+3600", now + 3600), nullptr},
      {"a signed group", group, config::ErrTxGroupNotSupport},
      {"a group count of one", count_one, config::ErrTxGroupCount},
  };
  // Counted from the table, so that the totals below stay right when a case is added. With these
  // eight cases it ends at 3, leaving 5 refused.
  int accepted = 0;
  for (const auto& c : cases) {
    pb::Reply r = Send(c.tx);
    if (!c.want) {
      EXPECT_TRUE(r.isok()) << c.name << ": " << r.msg();
      ++accepted;
      continue;
    }
    EXPECT_FALSE(r.isok()) << c.name;
    EXPECT_EQ(r.msg(), c.want.message()) << c.name;
  }
  ASSERT_TRUE(node_->WaitDone(accepted, 10s));
  Counters c = node_->counters();
  EXPECT_EQ(c.executed, accepted);
  EXPECT_EQ(c.refused, static_cast<int64_t>(std::size(cases)) - accepted);
}

// Sends body on path over a raw channel: bytes no client would encode.
grpc::Status RawCall(const std::string& target, const std::string& path,
                     const std::string& body, std::string* out) {
  auto ch = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(ch);
  grpc::ClientContext ctx;
  grpc::Slice s(body);
  grpc::ByteBuffer req(&s, 1), resp;
  // The callback runs on a gRPC thread. Waiting for it keeps ctx, req and resp, which the call
  // uses by pointer, alive until the call is over.
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, path, grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status st) { done.set_value(st); });
  grpc::Status st = done.get_future().get();
  std::vector<grpc::Slice> slices;
  // Cleared first, so that out is empty after a failed call whatever it held before.
  out->clear();
  if (st.ok() && resp.Dump(&slices).ok()) {
    // A response may arrive in several slices; they are joined in order.
    for (auto& sl : slices) {
      out->append(reinterpret_cast<const char*>(sl.begin()), sl.size());
    }
  }
  return st;
}

TEST_F(TestNodeTest, UndecodableTransactionIsRefusedWithTheDecodersText) {
  StartNode({}, std::make_shared<FakeExecutor>());
  // Both modes decode the request, so both must refuse it. The second pass gets a fresh node,
  // which is why refused is 1 each time and not 2.
  for (bool at_once : {false, true}) {
    if (at_once) {
      Options o;
      o.answer_at_once = true;
      StartNode(o, nullptr);
    }
    std::string out;
    // A length-delimited field whose length runs past the end.
    grpc::Status st = RawCall(target(), "/types.quarnel/SendTransaction",
                              std::string("\x0a\x7f\x01", 3), &out);
    // The call itself succeeds: the refusal travels inside the Reply.
    ASSERT_TRUE(st.ok()) << st.error_message();
    pb::Reply r;
    ASSERT_FALSE(codec::Decode(out, &r));
    EXPECT_FALSE(r.isok());
    EXPECT_FALSE(r.msg().empty());
    EXPECT_EQ(node_->counters().refused, 1);
  }
}

TEST_F(TestNodeTest, OtherCallsAreUnimplemented) {
  StartNode({}, std::make_shared<FakeExecutor>());
  auto [h, err] = client_->GetLastHeader({}, pb::ReqNil{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), static_cast<int>(grpc::StatusCode::UNIMPLEMENTED));
  std::string out;
  // The last part of the path is a method the node serves, but under another service's name: the
  // whole path has to match.
  EXPECT_EQ(RawCall(target(), "/other.service/SendTransaction", "", &out)
                .error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(TestNodeTest, AnUnservedMethodsNameIsCut) {
  StartNode({}, std::make_shared<FakeExecutor>());
  std::string out;
  // Of the 7000 characters the message repeats the first 64, with the dots after the closing
  // quote. A name that fits, such as GetLastHeader, appears whole and without dots.
  const std::string name(7000, 'x');
  grpc::Status st = RawCall(target(), "/types.quarnel/" + name, "", &out);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(),
            "method \"" + std::string(64, 'x') + "\"... not served");
  st = RawCall(target(), "/types.quarnel/GetLastHeader", "", &out);
  EXPECT_EQ(st.error_message(), "method \"GetLastHeader\" not served");
}

// Open descriptors of the process.
int OpenDescriptors() {
  int n = 0;
  // F_GETFD fails on a number that is not open, and asking opens nothing, so the count does not
  // disturb itself. Descriptors numbered 65536 or above are not seen.
  for (int fd = 0; fd < 65536; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) ++n;
  }
  return n;
}

// More connections than the process has descriptors for: once they are
// closed, the node takes new ones again.
TEST_F(TestNodeTest, ServesNewConnectionsAfterDescriptorsRanOut) {
  Options o;
  o.answer_at_once = true;
  StartNode(o, nullptr);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Leaves room for about 64 more. Client and node share this process, so a connection takes two
  // descriptors, the client's socket and the accepted one: roughly 32 connections use them up.
  low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 64);
  ASSERT_LE(low.rlim_cur, saved.rlim_max);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(node_->port()));
  // Gives -1 both when no descriptor is left for the socket and when the connect fails; in the
  // second case the socket is closed first.
  auto connect_one = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  std::vector<int> fds;
  // Taken before the limit drops. Closing it once the others are used up frees one descriptor,
  // enough for the client's end of a last connection but not for the node's.
  int reserve = ::dup(0);
  ASSERT_GE(reserve, 0);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The 1000 is only an upper bound; the loop is expected to end at the break when descriptors run
  // out.
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_one();
    if (fd < 0) break;
    fds.push_back(fd);
    std::this_thread::sleep_for(1ms);  // the node accepts each
  }
  // The process is out of descriptors; one more connection now waits for
  // the node, which cannot take it.
  ::close(reserve);
  // Can succeed although the node has no descriptor to accept with: the kernel completes the
  // handshake and keeps the connection in the listen queue.
  int last = connect_one();
  // Time for the node to meet the connection it cannot take.
  std::this_thread::sleep_for(300ms);
  if (last >= 0) ::close(last);
  for (int fd : fds) ::close(fd);
  // Restored before the new channel below, which needs descriptors of its own. No assertion stands
  // between lowering the limit and this line, so no early return can leave it lowered for later
  // tests.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  // Shows that the loop ended by using up descriptors and not on one of its first connections.
  EXPECT_GT(fds.size(), 10u);

  auto ch = grpc::CreateChannel(target(), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(ch);
  grpc::ClientContext ctx;
  // Without a deadline, a node that had stopped accepting could hang the test instead of failing
  // it.
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  std::string body;
  ASSERT_FALSE(codec::EncodeAppend(Order("after"), &body));
  grpc::Slice sl(body);
  grpc::ByteBuffer req(&sl, 1), resp;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/types.quarnel/SendTransaction", grpc::StubOptions(),
                 &req, &resp, [&](grpc::Status st) { done.set_value(st); });
  grpc::Status st = done.get_future().get();
  EXPECT_TRUE(st.ok()) << st.error_message();
}

TEST_F(TestNodeTest, BlocksHoldAtMostMaxBlockInArrivalOrder) {
  auto ex = std::make_shared<FakeExecutor>();
  Options o;
  o.max_block = 3;
  StartNode(o, ex);
  std::vector<std::string> sent;
  for (int i = 0; i < 7; ++i) {
    pb::Transaction tx = Order("o" + std::to_string(i));
    ASSERT_TRUE(Send(tx).isok());
    sent.push_back(tx.payload());
  }
  ASSERT_TRUE(node_->WaitDone(7, 10s));
  std::lock_guard<std::mutex> lock(ex->mu);
  std::vector<std::string> executed;
  for (const auto& b : ex->blocks) {
    // The exact split is not fixed: the worker may start a short block while later transactions
    // are still being sent. So only the size limits are checked, and the blocks joined together
    // must give the sending order.
    EXPECT_GE(b.size(), 1u);
    EXPECT_LE(b.size(), 3u);
    for (const auto& tx : b) executed.push_back(tx.payload());
  }
  EXPECT_EQ(executed, sent);
}

// A short queue waits for more, up to the gathering time; a full block
// goes at once.
TEST_F(TestNodeTest, GathersAShortBlockAndSendsAFullOneAtOnce) {
  auto ex = std::make_shared<FakeExecutor>();
  Options o;
  o.max_block = 3;
  // Far longer than any wait in this test, so a block that runs within those waits did not run
  // because the gathering time was over.
  o.gather = std::chrono::microseconds(60s);
  StartNode(o, ex);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(Send(Order(fmt::format("g{}", i))).isok());
  // Two of three are queued, so the worker is still gathering. The third fills the block, and the
  // 10 s wait below ends well before the 60 s would.
  EXPECT_FALSE(node_->WaitDone(1, 300ms));
  ASSERT_TRUE(Send(Order("g2")).isok());
  ASSERT_TRUE(node_->WaitDone(3, 10s));
  std::lock_guard<std::mutex> lock(ex->mu);
  ASSERT_EQ(ex->blocks.size(), 1u);
  EXPECT_EQ(ex->blocks[0].size(), 3u);
}

TEST_F(TestNodeTest, StopsByItselfAfterN) {
  Options o;
  o.stop_after = 2;
  StartNode(o, std::make_shared<FakeExecutor>());
  ASSERT_TRUE(Send(Order("a")).isok());
  // False means that the timeout passed: one of the two transactions is still to come.
  EXPECT_FALSE(node_->Wait(100ms));
  ASSERT_TRUE(Send(Order("b")).isok());
  EXPECT_TRUE(node_->Wait(10s));
  // Wait returns once the worker is done, but the server goes on answering until this call. The
  // counters stay readable afterwards.
  node_->Stop();
  EXPECT_EQ(node_->counters().executed, 2);
}

TEST_F(TestNodeTest, QueryChainAsksTheExecutor) {
  StartNode({}, std::make_shared<FakeExecutor>());
  pb::ChainExecutor q;
  q.set_driver("exchange");
  q.set_funcname("QueryMarketDepth");
  q.set_param("p");
  auto [r, err] = client_->QueryChain({}, q);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(r->isok());
  EXPECT_EQ(r->msg(), "exchange/QueryMarketDepth/p");

  q.set_funcname("Fail");
  auto [r2, err2] = client_->QueryChain({}, q);
  // An error of the executor is not a call error: it comes as isok false with its text in msg.
  ASSERT_FALSE(err2);
  EXPECT_FALSE(r2->isok());
  EXPECT_EQ(r2->msg(), "ErrNotFound");
}

TEST_F(TestNodeTest, AnswerAtOnceChecksAndExecutesNothing) {
  Options o;
  o.answer_at_once = true;
  StartNode(o, nullptr);
  pb::Transaction tx = Order("x");
  // Set after signing, so the signature no longer fits either. The loop then sends the same
  // transaction twice, and a repeat is accepted too.
  tx.set_execer("coins");  // refused by an executing node
  for (int i = 0; i < 2; ++i) {
    pb::Reply r = Send(tx);
    EXPECT_TRUE(r.isok());
    EXPECT_EQ(r.msg(), types::Hash(tx));
  }
  // In this mode answers are what is counted, although executed stays 0. Wait returns false
  // because stop_after is 0, so the node never finishes by itself.
  EXPECT_TRUE(node_->WaitDone(2, 1s));
  EXPECT_FALSE(node_->Wait(0ms));
  Counters c = node_->counters();
  EXPECT_EQ(c.received, 2);
  EXPECT_EQ(c.executed, 0);

  auto [r, err] = client_->QueryChain({}, pb::ChainExecutor{});
  ASSERT_FALSE(err);
  // There is no executor to ask, yet the call still gets a reply and not a gRPC error.
  EXPECT_FALSE(r->isok());
}

TEST_F(TestNodeTest, AnswerAtOnceStopsAfterNAnswers) {
  Options o;
  o.answer_at_once = true;
  o.stop_after = 2;
  StartNode(o, nullptr);
  ASSERT_TRUE(Send(Order("a")).isok());
  // Here stop_after counts answers, and one of two has been given.
  EXPECT_FALSE(node_->Wait(50ms));
  ASSERT_TRUE(Send(Order("b")).isok());
  EXPECT_TRUE(node_->Wait(10s));
}

TEST_F(TestNodeTest, ExecutingNodeNeedsAnExecutor) {
  // The default options leave answer_at_once off, so a null executor is an error and the result
  // carries no node.
  auto [node, err] = TestNode::Start({}, nullptr, cfg_);
  EXPECT_TRUE(err);
  EXPECT_EQ(node, nullptr);
}

TEST_F(TestNodeTest, TakenPortIsAClearError) {
  // A plain listener holds a kernel-picked port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks the port; getsockname below reads back which one, in
  // network byte order.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  int port = ntohs(sa.sin_port);

  Options o;
  o.port = port;
  // Lets Start take a null executor, so that the port is the only reason to fail.
  o.answer_at_once = true;
  auto [node, err] = TestNode::Start(o, nullptr, cfg_);
  ::close(fd);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "port " + std::to_string(port) + " is in use");

  // So does a port another test node serves.
  StartNode(o, nullptr);
  // StartNode worked on its own copy of the options, so o.port still names the listener's port
  // until it is set here.
  o.port = node_->port();
  auto [node2, err2] = TestNode::Start(o, nullptr, cfg_);
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.message(),
            "port " + std::to_string(node_->port()) + " is in use");
}

TEST(TestNodeText, ProgressAndSummary) {
  Counters c;
  // Received, accepted and executed are set independently here; accepted differs from executed so
  // that a summary using the wrong one shows.
  c.received = 4000;
  c.accepted = 3999;
  c.executed = 4000;
  c.failed = 2;
  c.refused = 1;
  c.trades = 2000;
  c.open_orders = 0;
  c.seconds = 2;
  c.blocks = 4;
  c.busy_seconds = 0.1;
  EXPECT_EQ(ProgressLine(c),
            "received 4000 executed 4000 refused 1 trades 2000");
  // 4000 executed in 2 s are 2000 per second, and 0.1 busy seconds over 4000 are 25 us each.
  EXPECT_EQ(Summary(c),
            "executed: 4000\nfailed: 2\nrefused: 1\ntrades: 2000\n"
            "left in the book: 0\norders per second: 2000\n"
            "blocks: 4\nexecution per order: 25.0 us\n");
  // The first line and the rate now come from accepted: 3999 in 0.5 s are 7998 per second. The
  // block lines are left out although blocks and busy_seconds are still set.
  c.answer_at_once = true;
  c.executed = 0;
  c.seconds = 0.5;
  EXPECT_EQ(Summary(c),
            "answered: 3999\nfailed: 2\nrefused: 1\ntrades: 2000\n"
            "left in the book: 0\norders per second: 7998\n");
}

}  // namespace
}  // namespace quarnel::testnode
