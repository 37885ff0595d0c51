// The load job: two producers of limit orders feeding a bounded pipeline.
//
// Every order is handed off at once and no producer waits for a send: the
// pipeline's queue takes any number of orders. A fixed pool of signers
// completes and signs them (the CPU cost) and hands each to the node
// client's asynchronous SendTransaction, which returns at once and keeps
// many calls in flight on the one connection: up to a window of them, after
// which a signer waits for an answer before it sends the next. Results are
// dropped: a failed or refused order is neither retried nor shown.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_LOAD_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_LOAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/dapp/exchange/test/client.h"

namespace quarnel::exchange::test {

// Orders per producer, numbered 0 to kOrders-1.
inline constexpr int kOrders = 2000;

// Calls in flight at most. A node handed all 4000 orders at once answers
// them later than one that is kept some hundreds ahead: its transport
// slows with the number of open streams (bench/testnode_load.sh, 512 to
// 1000 best, all 4000 some 25% slower).
inline constexpr int kWindow = 512;

class Pipeline {
 public:
  // signers is the pool size (at least 1); window the calls in flight at
  // most (at least 1).
  Pipeline(GRPCCli cli, int signers, int window = kWindow);
  // Stops the signers, also those waiting for room in the window; orders
  // not yet sent are dropped, calls in flight end on their own.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Takes tx over; never blocks beyond a short lock. *key must outlive the
  // pipeline. Safe from any thread.
  void Submit(std::unique_ptr<pb::Transaction> tx, const std::string* key);

  // Orders done with: answered, failed or dropped before sending.
  int64_t done() const { return flight_->done.load(); }

 private:
  struct Job {
    std::unique_ptr<pb::Transaction> tx;
    const std::string* key;
  };
  // What the calls' callbacks share with the signers; the callbacks may
  // outlive the pipeline.
  struct Flight {
    std::atomic<int64_t> done{0};
    std::mutex mu;
    std::condition_variable room_cv;  // a call ended, pipeline stopping
    int in_flight = 0;                // guarded by mu
    bool stopping = false;            // guarded by mu
  };
  void Sign();
  // Waits until the window has room and takes a place in it; false when
  // the pipeline stops first.
  bool EnterWindow();

  GRPCCli cli_;
  const int window_;
  mutable std::mutex mu_;
  std::condition_variable to_sign_cv_;
  std::deque<Job> to_sign_;
  bool stopping_ = false;
  std::shared_ptr<Flight> flight_ = std::make_shared<Flight>();
  std::vector<std::thread> threads_;
};

// The producer: fills one LimitOrder (coins/zebo against token/MOLT, price
// and amount 1e8, op as given), then for i in 0..kOrders-1 writes the line
// "<word>  i" in one write to standard output, creates the transaction with
// the "exchange" executor type and submits it with key. Stops the program
// when the executor type is missing or Create fails.
void Produce(int32_t op, std::string_view word, const std::string* key,
             Pipeline* pipeline);

}  // namespace quarnel::exchange::test

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_LOAD_H_
