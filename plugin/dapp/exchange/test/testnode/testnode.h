// A gRPC test node for the load client: serves the node service
// "types.quarnel" on 127.0.0.1 and runs the transactions it accepts on an
// Executor (the in-process node with the exchange contract, or a stand-in).
//
// SendTransaction decodes the request with the project codec and refuses,
// with isOk false and the error's text in msg, in this order: a transaction
// that does not decode; names another executor than the node serves
// (ErrExecNameNotAllow); carries a transaction group (ErrTxGroupNotSupport:
// the node executes single transactions only; a malformed group gets the
// error of reading it); is too big or pays less than the fee for its size
// (ErrTxMsgSizeTooBig, ErrTxFeeTooLow, ErrTxFeeTooHigh); has expired at the
// height of the next block and the node's current time (ErrTxExpire); is
// not validly signed (ErrSign); fails the contract's own check
// (Executor::CheckTx, the contract's error); or was accepted before
// (ErrTxExist). An accepted one is queued in arrival order and answered at
// once with isOk true and its hash; a worker thread hands the queue to the
// executor in blocks of at most Options::max_block transactions, each
// stamped with the real time (seconds since the epoch, never falling from
// one block to the next). QueryTransaction answers an executed
// transaction's detail (the transaction, its receipt, sender, height,
// index and its block's time; gRPC status NOT_FOUND "ErrTxNotExist"
// otherwise), QueryChain the executor's query (isOk false with the error's
// text on failure). Every other call of the service is UNIMPLEMENTED.
//
// The node accepts connections on a socket of its own and hands each to
// gRPC: when the process runs out of descriptors, the connection that
// cannot be taken is closed at once and the node goes on accepting.
//
// With Options::answer_at_once the node checks nothing and executes nothing:
// it decodes each SendTransaction and answers isOk true with the hash at
// once (load tests of the client and its connection).
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_TESTNODE_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_TESTNODE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transaction.pb.h"
#include "types/config/config.h"
#include "types/proto/pb.h"

namespace quarnel::testnode {

// Totals the executor keeps about the order book.
struct ExecStats {
  int64_t trades = 0;       // matches made so far
  int64_t open_orders = 0;  // orders left in the book
};

// What an address is funded for: both assets of the pair, or only what
// its sell orders (the left asset) or buy orders (the right asset) need.
enum class Funds { kBoth, kForSell, kForBuy };

// What the node runs transactions on. The node calls Fund, ExecBlock,
// Query and Stats from one thread at a time (block execution and queries
// never overlap), so they need no lock of their own; CheckTx may come from
// any thread at any time, also during those calls.
class Executor {
 public:
  virtual ~Executor() = default;
  // Makes addr able to trade: funds it inside the exchange.
  [[nodiscard]] virtual Error Fund(const std::string& addr, Funds funds) = 0;
  // The contract's own admission check of tx (its CheckTx), as a node's
  // pool asks it before taking a transaction; nil when it passes.
  [[nodiscard]] virtual Error CheckTx(const pb::Transaction& tx) = 0;
  // Executes txs in order as one block whose time is blocktime (seconds
  // since the epoch); returns one receipt per transaction, in the same
  // order.
  virtual std::vector<pb::ReceiptData> ExecBlock(
      const std::vector<pb::Transaction>& txs, int64_t blocktime) = 0;
  // A contract query: the encoded answer, or the error.
  [[nodiscard]] virtual Result<std::string> Query(const std::string& driver,
                                                  const std::string& func,
                                                  const std::string& param) = 0;
  virtual ExecStats Stats() const = 0;
};

struct Options {
  int port = 8802;  // 0: the kernel picks one (see TestNode::port)
  std::string execer = "exchange";  // the only executor name accepted
  bool answer_at_once = false;
  // Stop after this many executed (answered, in answer-at-once mode);
  // 0: never.
  int64_t stop_after = 0;
  size_t max_block = 1000;  // most transactions per block
  // When fewer than max_block transactions are queued, the worker waits up
  // to this long for more before it executes them: a short block costs more
  // per transaction. 0: never waits.
  std::chrono::microseconds gather{1000};
};

// A snapshot of the node's counters.
struct Counters {
  int64_t received = 0;  // SendTransaction calls
  int64_t accepted = 0;  // answered isOk true
  int64_t executed = 0;  // run by the executor
  int64_t failed = 0;    // executed with a receipt other than ExecOk
  int64_t refused = 0;   // answered isOk false
  int64_t trades = 0;
  int64_t open_orders = 0;
  bool answer_at_once = false;  // the node's mode
  // Seconds from the first received transaction to the last executed one
  // (to the last answered one in answer-at-once mode); 0 before either.
  double seconds = 0;
  int64_t blocks = 0;  // blocks executed
  // Processor seconds the worker spent on blocks: executing them and
  // keeping their records (not waiting for transactions).
  double busy_seconds = 0;
};

class TestNode {
 public:
  // Starts serving on 127.0.0.1:opts.port. The executor may be null only
  // with answer_at_once. A port another socket holds gives the error
  // "port <n> is in use"; any other failure to listen "cannot listen on
  // 127.0.0.1:<n>".
  [[nodiscard]] static Result<std::unique_ptr<TestNode>> Start(
      const Options& opts, std::shared_ptr<Executor> executor,
      config::QuarnelConfigPtr cfg);
  ~TestNode();  // Stop()
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  int port() const;
  Counters counters() const;
  // The answer SendTransaction gives to the request bytes body, without the
  // network (benchmarks of the node's own work).
  pb::Reply Submit(std::string_view body);
  // While held, the worker starts no block; accepted transactions wait in
  // the queue (benchmarks that want full blocks).
  void Hold(bool on);
  // Blocks until Stop is called or stop_after transactions are executed or
  // answered (the worker then ends; the server answers until Stop), or timeout
  // passes; true unless the timeout passed.
  bool Wait(std::chrono::milliseconds timeout);
  // Blocks until n transactions are executed (or answered, in
  // answer-at-once mode) or timeout passes; true when they are.
  bool WaitDone(int64_t n, std::chrono::milliseconds timeout);
  // Stops serving (calls in progress are answered or cancelled) and the
  // worker; transactions still queued are not executed. Safe to call from
  // any thread, more than once.
  void Stop();

  class Impl;

 private:
  explicit TestNode(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One progress line: "received R executed E refused F trades T".
std::string ProgressLine(const Counters& c);
// The summary, one item per line: executed (answered, in answer-at-once
// mode), failed, refused, trades, orders left in the book, orders per
// second; an executing node adds its blocks and the worker's time per
// executed transaction in microseconds.
std::string Summary(const Counters& c);

}  // namespace quarnel::testnode

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_TESTNODE_H_
