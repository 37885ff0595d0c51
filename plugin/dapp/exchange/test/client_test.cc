#include "plugin/dapp/exchange/test/client.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/dapp/exchange/test/load.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "rpc.grpc.pb.h"
#include "testing/hex.h"
#include "testing/wait.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"
#include "types/config/errors.h"
#include "types/tx.h"

namespace quarnel::exchange::test {
namespace {

// A node stand-in on 127.0.0.1 at a kernel-picked port answering the three
// calls the client makes; the rest answer UNIMPLEMENTED.
class FakeNode final : public ::types::quarnel::Service {
 public:
  // Port 0 lets the kernel choose; gRPC fills port_ during BuildAndStart, so the number is usable
  // only after that call.
  FakeNode() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(),
                       &port_);
    b.RegisterService(this);
    server_ = b.BuildAndStart();
  }
  // Held calls are let go first, because Shutdown waits for running handlers and one still waiting
  // on hold would block it for good.
  ~FakeNode() override {
    Release();
    server_->Shutdown();
  }

  // The flag changes under the lock so that a handler between testing it and falling asleep cannot
  // miss the wake-up. All waiters are woken, since several calls may be held, and later calls pass
  // straight through.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      hold = false;
    }
    released_.notify_all();
  }

  // Dials directly instead of using NewGRPCCli, which registers the driver and may run only once
  // per process.
  GRPCCli Client() {
    auto [conn, err] = rpc::DialInsecure("127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(err.ok()) << err.message();
    return GRPCCli(rpc::NewQuarnelClient(conn));
  }

  grpc::Status SendTransaction(grpc::ServerContext*,
                               const ::types::Transaction* tx,
                               ::types::Reply* out) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Recorded before the wait, so a held call already counts as sent. The wait gives up the lock,
    // which lets further calls arrive and tests read the count.
    sent.push_back(*tx);
    // While held, the call answers only once released (or shut down).
    released_.wait(lock, [this] { return !hold; });
    // A refusal travels in a reply with status OK, so the client has to notice isOk and cannot
    // rely on a failed call.
    if (!refuse.empty()) {
      out->set_isok(false);
      out->set_msg(refuse);
      return grpc::Status::OK;
    }
    out->set_isok(true);
    // The hash is computed from the transaction as received, so it matches the client's only if
    // the bytes arrived intact.
    out->set_msg(types::Hash(*tx));
    return grpc::Status::OK;
  }
  grpc::Status QueryTransaction(grpc::ServerContext*,
                                const ::types::ReqHash* req,
                                ::types::TransactionDetail* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    asked.push_back(req->hash());
    // Leaves the receipt field unset, which the client tells apart from a receipt without logs.
    if (no_receipt) return grpc::Status::OK;
    *out->mutable_receipt() = receipt;
    return grpc::Status::OK;
  }
  grpc::Status QueryChain(grpc::ServerContext*,
                          const ::types::ChainExecutor* req,
                          ::types::Reply* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    queries.push_back(*req);
    out->set_isok(query_ok);
    out->set_msg(query_msg);
    return grpc::Status::OK;
  }

  // Handlers run on the server's threads and hold this lock while they touch the fields down to
  // hold. It is public so that a test can take it while calls may still be running.
  std::mutex mu_;
  std::vector<::types::Transaction> sent;
  std::vector<std::string> asked;
  std::vector<::types::ChainExecutor> queries;
  ::types::ReceiptData receipt;
  // When not empty, SendTransaction refuses with this text.
  std::string refuse;
  bool no_receipt = false;
  bool query_ok = true;
  std::string query_msg = "answer";
  // While true, SendTransaction records the call and then keeps it waiting.
  bool hold = false;

 private:
  // Waited on with mu_ for hold to become false.
  std::condition_variable released_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// Valid secp256k1 keys (1 and 2) that no one would spend from.
constexpr char kKey[] =
    "0x0000000000000000000000000000000000000000000000000000000000000001";

pb::Transaction Order() {
  pb::Transaction tx;
  // The length is given because the second byte is zero and would end a C string early.
  tx.set_payload("\x0a\x00", 2);
  return tx;
}

// One dot splits the name even when a side is empty, so "." asks an empty driver for an empty
// function. No dot or two dots leave the name whole for "exchange".
TEST(QueryTest, NameSplitting) {
  struct Case {
    std::string name, driver, func;
  } cases[] = {
      {"a.b", "a", "b"},
      {"GetAssetPrice", "exchange", "GetAssetPrice"},
      {"a.b.c", "exchange", "a.b.c"},
      {".", "", ""},
      {"a.", "a", ""},
  };
  FakeNode node;
  GRPCCli cli = node.Client();
  pb::ReqNil rec;
  for (const Case& c : cases) {
    auto [msg, err] = cli.Query(c.name, rec);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    EXPECT_EQ(msg, "answer");
    ASSERT_FALSE(node.queries.empty());
    const auto& q = node.queries.back();
    EXPECT_EQ(q.driver(), c.driver) << c.name;
    EXPECT_EQ(q.funcname(), c.func) << c.name;
    // The client leaves the state hash and the extra bytes unset.
    EXPECT_TRUE(q.statehash().empty());
    EXPECT_TRUE(q.extra().empty());
  }
}

TEST(QueryTest, RefusalAndParam) {
  FakeNode node;
  GRPCCli cli = node.Client();
  pb::ReqHash rec;
  rec.set_hash("\x01\x02");
  // The call itself still succeeds; the error can come only from isOk in the reply, with msg as
  // its text.
  node.query_ok = false;
  node.query_msg = "ErrNotFound";
  auto [msg, err] = cli.Query("exchange.QueryMarketDepth", rec);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "ErrNotFound");
  EXPECT_TRUE(msg.empty());
  // Field 1, length 2, the two bytes.
  EXPECT_EQ(node.queries.back().param(), testhex::Unhex("0a020102"));
}

TEST(ParseErrorTest, Cases) {
  Error plain = NewError("no description here");
  // Without the marker the very same error comes back, not a copy of its text.
  EXPECT_TRUE(parseError(plain) == plain);
  EXPECT_TRUE(parseError(Error{}).ok());
  struct Case {
    std::string text, want;
  } cases[] = {
      {"rpc error: code = Unavailable desc = connection refused",
       "connection refused"},
      {"ends in desc = ", ""},
      {"desc = a desc = b", "a desc = b"},
  };
  // The cut is at the first marker: "desc = a desc = b" loses its first seven characters and keeps
  // the second marker.
  for (const Case& c : cases) {
    Error in = NewError(c.text);
    Error out = parseError(in);
    EXPECT_FALSE(out == in) << c.text;
    // Even an empty description stays an error; it must not turn into success.
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.message(), c.want) << c.text;
  }
}

TEST(SignTxTest, BadKeysLeaveTxUnchanged) {
  const std::string too_long = "0x" + std::string(66, '1');
  // 0 and the group order N (SEC 2) have no public point and cannot sign.
  const std::string zero = "0x" + std::string(64, '0');
  const std::string order =
      "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  // Hex digits around one that is not, which the error must not show.
  const std::string not_hex =
      "0x" + std::string(31, 'a') + "q" + std::string(32, 'a');
  for (std::string_view key :
       {std::string_view("0x0102"), std::string_view("0xzz"),
        std::string_view(""), std::string_view(too_long),
        std::string_view(zero), std::string_view(order),
        std::string_view(not_hex)}) {
    pb::Transaction tx = Order();
    std::string before = tx.SerializeAsString();
    auto [out, err] = signTx(&tx, key);
    EXPECT_FALSE(err.ok()) << key;
    EXPECT_EQ(out, &tx);
    EXPECT_EQ(tx.SerializeAsString(), before) << key;
    EXPECT_EQ(err.message().find('q'), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find('z'), std::string::npos) << err.message();
  }
  for (const std::string& key : {zero, order}) {
    pb::Transaction tx = Order();
    EXPECT_EQ(signTx(&tx, key).err, config::ErrSign) << key;
  }
  pb::Transaction tx = Order();
  EXPECT_EQ(signTx(&tx, not_hex).err, config::ErrFromHex);
}

// Signs without completing the transaction first, so it tests signTx alone. The key is 1, which
// makes the public key the curve's generator point.
TEST(SignTxTest, GoodKeySigns) {
  pb::Transaction tx = Order();
  auto [out, err] = signTx(&tx, kKey);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(tx.signature().ty(), 1);
  // The public key of kKey, computed apart (compressed form).
  EXPECT_EQ(
      testhex::Hex(tx.signature().pubkey()),
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(SendTest, ExecutionErrorLogBecomesTheError) {
  FakeNode node;
  // A log of another type comes first, so Send has to look past it to find the execution error.
  auto* ok_log = node.receipt.add_logs();
  ok_log->set_ty(2);
  ok_log->set_log("fine");
  auto* err_log = node.receipt.add_logs();
  err_log->set_ty(1);
  err_log->set_log("ErrAssetBalance");
  GRPCCli cli = node.Client();
  // The fake node has its receipt ready, so no pause is needed.
  cli.set_receipt_pause_ms(0);
  pb::Transaction tx = Order();
  ::testing::internal::CaptureStdout();
  // The capture redirects descriptor 1 itself, so it also catches the line that Send writes
  // without going through stdio.
  auto [logs, err] = cli.Send(&tx, kKey);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "ErrAssetBalance");
  EXPECT_TRUE(logs.empty());
  ASSERT_EQ(node.sent.size(), 1u);
  // Order() sets neither executor nor signature, so both were added on the way to the node.
  EXPECT_TRUE(types::CheckSign(node.sent[0]));
  EXPECT_EQ(node.sent[0].execer(), "exchange");
  std::string hash = types::Hash(node.sent[0]);
  ASSERT_EQ(node.asked.size(), 1u);
  // The query carries the raw hash bytes, while the printed line shows the same hash in hex.
  EXPECT_EQ(node.asked[0], hash);
  EXPECT_EQ(out, "txHash:  0x" + testhex::Hex(hash) + "\n");
}

TEST(SendTest, LogsWithoutErrorAndMissingReceipt) {
  FakeNode node;
  node.receipt.add_logs()->set_ty(2);
  GRPCCli cli = node.Client();
  cli.set_receipt_pause_ms(0);
  pb::Transaction tx = Order();
  ::testing::internal::CaptureStdout();
  auto [logs, err] = cli.Send(&tx, kKey);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(logs.size(), 1u);
  // The stored receipt still has its log, but the answer now omits it: Send then succeeds with no
  // logs, because the transaction did go out.
  node.no_receipt = true;
  pb::Transaction tx2 = Order();
  auto [logs2, err2] = cli.Send(&tx2, kKey);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err2.ok()) << err2.message();
  EXPECT_TRUE(logs2.empty());
}

TEST(SendTest, RefusalAndUnreachableNode) {
  FakeNode node;
  node.refuse = "ErrFeeTooLow";
  GRPCCli cli = node.Client();
  cli.set_receipt_pause_ms(0);
  pb::Transaction tx = Order();
  ::testing::internal::CaptureStdout();
  auto [logs, err] = cli.Send(&tx, kKey);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "ErrFeeTooLow");
  EXPECT_EQ(out, "");  // no hash came back
  // A refused transaction has no hash to look up, so the client returns before the receipt query.
  EXPECT_TRUE(node.asked.empty());

  // A key that does not sign: nothing reaches the node.
  node.refuse.clear();
  pb::Transaction tx2 = Order();
  auto [logs2, err2] = cli.Send(&tx2, "0x01");
  EXPECT_FALSE(err2.ok());
  // The error must not repeat the key text it was given.
  EXPECT_EQ(err2.message().find("0x01"), std::string::npos);
  // The one entry is the refused transaction from before, recorded ahead of its refusal.
  EXPECT_EQ(node.sent.size(), 1u);
}

// Both producers through the pipeline to a node: every order arrives once,
// signed, sells with key A and buys with key B.
TEST(PipelineTest, EveryOrderArrivesSignedWithItsKey) {
  const std::string key_a = kKey;
  const std::string key_b =
      "0x0000000000000000000000000000000000000000000000000000000000000002";
  // The first configuration registers the exchange's executor type.
  config::NewQuarnelConfig(config::cfgstring);
  FakeNode node;
  {
    // The inner block ends the pipeline before the node's records are read, and well before the
    // node itself goes away.
    Pipeline pipeline(node.Client(), 4);
    ::testing::internal::CaptureStdout();
    std::thread buy([&] { Produce(OpBuy, "buy ", &key_b, &pipeline); });
    std::thread sell([&] { Produce(OpSell, "sell ", &key_a, &pipeline); });
    buy.join();
    sell.join();
    std::string out = ::testing::internal::GetCapturedStdout();
    // One line is printed for each order produced, on both sides together.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * kOrders);
    // The limit keeps a stalled pipeline from looping here forever; the count of received orders
    // below then shows what is missing.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pipeline.done() < 2 * kOrders &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::lock_guard<std::mutex> lock(node.mu_);
  ASSERT_EQ(node.sent.size(), 2u * kOrders);
  // The compressed public keys of the two keys, computed apart.
  const std::string pub_a =
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  const std::string pub_b =
      "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
  int buys = 0, sells = 0;
  // Orders of one side carry the same assets, price and amount, so the nonce is what sets them
  // apart. As many distinct nonces as orders means that none arrived twice.
  std::set<int64_t> nonces;
  for (const auto& tx : node.sent) {
    EXPECT_TRUE(types::CheckSign(tx));
    EXPECT_EQ(tx.execer(), "exchange");
    nonces.insert(tx.nonce());
    pb::ExchangeAction action;
    ASSERT_TRUE(action.ParseFromString(tx.payload()));
    const auto& o = action.limitorder();
    EXPECT_EQ(o.leftasset().execer(), "coins");
    EXPECT_EQ(o.leftasset().symbol(), "zebo");
    EXPECT_EQ(o.rightasset().execer(), "token");
    EXPECT_EQ(o.rightasset().symbol(), "MOLT");
    EXPECT_EQ(o.price(), 100000000);
    EXPECT_EQ(o.amount(), 100000000);
    std::string pub = testhex::Hex(tx.signature().pubkey());
    if (o.op() == OpBuy) {
      ++buys;
      EXPECT_EQ(pub, pub_b);
    } else {
      ++sells;
      // Rules out any third op value being counted as a sell.
      EXPECT_EQ(o.op(), OpSell);
      EXPECT_EQ(pub, pub_a);
    }
  }
  EXPECT_EQ(buys, kOrders);
  EXPECT_EQ(sells, kOrders);
  EXPECT_EQ(nonces.size(), 2u * kOrders);
}

// A node that does not answer gets no more calls than the window holds;
// its answers let the rest go, and a pipeline stopped while its signers
// wait for room still stops.
TEST(PipelineTest, WindowBoundsCallsInFlight) {
  // Must come before LoadExecutorType, which finds the exchange's type only once a configuration
  // has registered it.
  config::NewQuarnelConfig(config::cfgstring);
  types::ExecutorType* ety = types::LoadExecutorType(ExchangeX);
  ASSERT_NE(ety, nullptr);
  pb::LimitOrder order;
  order.set_price(100000000);
  order.set_amount(100000000);
  order.set_op(OpBuy);
  auto one = ety->Create("LimitOrder", &order).value;
  const std::string key = kKey;
  // Ten orders against a window of three leave seven that must wait.
  constexpr int kWindowSize = 3, kN = 10;
  using testwait::WaitFor;
  // Takes the lock because handlers may be appending at the same moment.
  auto sent = [](FakeNode& node) {
    std::lock_guard<std::mutex> lock(node.mu_);
    return node.sent.size();
  };
  {
    FakeNode node;
    // Set before the first order is submitted, so no call can slip through unheld.
    node.hold = true;
    Pipeline pipeline(node.Client(), 2, kWindowSize);
    for (int i = 0; i < kN; ++i) {
      pipeline.Submit(std::make_unique<pb::Transaction>(*one), &key);
    }
    ASSERT_TRUE(WaitFor([&] { return sent(node) == kWindowSize; }));
    // Reaching three is not enough: this pause gives a fourth call time to show up if the window
    // let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sent(node), size_t{kWindowSize});
    // Nothing counts as done until the node has answered.
    EXPECT_EQ(pipeline.done(), 0);
    node.Release();
    // Each answer frees a place in the window, until the seven waiting orders have gone out as
    // well.
    ASSERT_TRUE(WaitFor([&] { return pipeline.done() == kN; }));
    EXPECT_EQ(sent(node), size_t{kN});
  }
  {
    FakeNode node;
    node.hold = true;
    {
      // The pipeline ends inside its own block, while the node is still holding its one call. The
      // node's destructor would release that call and hide a pipeline that cannot stop by itself.
      Pipeline pipeline(node.Client(), 2, 1);
      for (int i = 0; i < kN; ++i) {
        pipeline.Submit(std::make_unique<pb::Transaction>(*one), &key);
      }
      ASSERT_TRUE(WaitFor([&] { return sent(node) == 1; }));
    }  // the signers wait for room here
    // Stopping must not push out the nine orders that never found room.
    EXPECT_EQ(sent(node), 1u);
  }
}

TEST(KeyTextTest, Checks) {
  // The order n of the secp256k1 group: valid keys run from 1 to n-1, so the pair n and n-1 tests
  // the upper edge from both sides.
  const std::string n =
      "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string n_minus_1 =
      "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {kKey, true},
      {"0x" + std::string(63, '0') + "1", true},
      {n_minus_1, true},
      {"", false},
      {std::string(kKey).substr(2), false},         // no prefix
      {std::string(kKey).substr(0, 65), false},     // 63 digits
      {std::string(kKey) + "0", false},             // 65 digits
      {"0x" + std::string(63, '0') + "g", false},   // not hex
      {"0X" + std::string(kKey).substr(2), false},  // upper prefix
      {"0x" + std::string(64, '0'), false},         // zero
      {n, false},                                   // the group order
      {"0x" + std::string(64, 'f'), false},         // above it
  };
  for (const Case& c : cases) {
    Error err = CheckKeyText(c.key, "QUARNEL_PRIVKEY_A");
    EXPECT_EQ(err.ok(), c.ok) << c.key;
    if (!err.ok()) {
      // Searching backwards from position 0 tests that the message starts with the variable's
      // name.
      EXPECT_EQ(err.message().rfind("QUARNEL_PRIVKEY_A: ", 0), 0u);
      // Ten characters of the key must not appear in the message. The size guard skips the empty
      // text, on which substr(2) would throw.
      if (c.key.size() > 4) {
        EXPECT_EQ(err.message().find(c.key.substr(2, 10)), std::string::npos);
      }
    }
  }
}

TEST(NodeAddressTest, Checks) {
  struct Case {
    std::string addr;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8802", true},
      {"localhost:1", true},
      {"node-1.example.org:65535", true},
      {"[::1]:8802", true},
      {"[fe80::1:2]:08802", true},  // leading zeros are still digits
      {"127.0.0.1:99999", false},   // above 65535
      {"127.0.0.1:65536", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:00", false},
      {"127.0.0.1:", false},
      {":8802", false},
      {"nonsense", false},
      {"", false},
      {"127.0.0.1:88a2", false},
      {"127.0.0.1:+8802", false},
      {"127.0.0.1:-1", false},
      {"127.0.0.1: 8802", false},
      {"127.0.0.1:8802 ", false},
      {"127.0.0.1:99999999999999999999", false},  // beyond any integer
      {"::1:8802", false},                        // IPv6 needs brackets
      {"[]:8802", false},
      {"[::1:8802", false},
      {"[nothex::1]:8802", false},
      {"host name:8802", false},
      {"dns:///127.0.0.1:8802", false},
      {"unix:/tmp/node", false},
  };
  for (const Case& c : cases) {
    Error err = CheckNodeAddress(c.addr, "QUARNEL_NODE");
    EXPECT_EQ(err.ok(), c.ok) << c.addr;
    if (!err.ok()) {
      EXPECT_EQ(err.message(), "QUARNEL_NODE: \"" + c.addr +
                                   "\" is not host:port with a port from 1 "
                                   "to 65535");
    }
  }
}

TEST(NodeAddressTest, EnvDefaultsOnlyWhenUnset) {
  unsetenv("QUARNEL_TEST_NODE");
  auto [def, err] = NodeFromEnv("QUARNEL_TEST_NODE");
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(def, "127.0.0.1:8802");
  setenv("QUARNEL_TEST_NODE", "", 1);
  EXPECT_FALSE(NodeFromEnv("QUARNEL_TEST_NODE").err.ok());
  setenv("QUARNEL_TEST_NODE", "10.0.0.2:9000", 1);
  auto [set, err2] = NodeFromEnv("QUARNEL_TEST_NODE");
  ASSERT_TRUE(err2.ok()) << err2.message();
  EXPECT_EQ(set, "10.0.0.2:9000");
  unsetenv("QUARNEL_TEST_NODE");
}

}  // namespace
}  // namespace quarnel::exchange::test
