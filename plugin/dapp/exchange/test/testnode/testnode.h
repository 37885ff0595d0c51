// A gRPC test node for the load client: serves the node service
// "types.quarnel" on 127.0.0.1 and runs the transactions it accepts on an
// Executor (the in-process node with the exchange contract, or a stand-in).
//
// SendTransaction decodes the request with the project codec and refuses,
// with isOk false and the error's text in msg, a transaction that does not
// decode, names another executor than the node serves (ErrExecNameNotAllow),
// pays less than the fee for its size (ErrTxFeeTooLow), is not validly
// signed (ErrSign) or was accepted before (ErrTxExist). An accepted one is
// queued in arrival order and answered at once with isOk true and its hash;
// a worker thread hands the queue to the executor in blocks of at most
// Options::max_block transactions. QueryTransaction answers the receipt of
// an executed transaction (gRPC status NOT_FOUND "ErrTxNotExist" otherwise),
// QueryChain the executor's query (isOk false with the error's text on
// failure). Every other call of the service is UNIMPLEMENTED.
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

// What the node runs transactions on. The node calls it from one thread at
// a time (block execution and queries never overlap), so an implementation
// needs no lock of its own.
class Executor {
 public:
  virtual ~Executor() = default;
  // Makes addr able to trade: funds it inside the exchange.
  [[nodiscard]] virtual Error Fund(const std::string& addr, Funds funds) = 0;
  // Executes txs in order as one block; returns one receipt per
  // transaction, in the same order.
  virtual std::vector<pb::ReceiptData> ExecBlock(
      const std::vector<pb::Transaction>& txs) = 0;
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
// mode), failed, refused, trades, orders left in the book and orders per
// second.
std::string Summary(const Counters& c);

}  // namespace quarnel::testnode

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_TESTNODE_H_
