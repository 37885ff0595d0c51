// The load job: two producers of limit orders feeding a bounded pipeline.
//
// Every order is handed off at once and no producer waits for a send: the
// pipeline's queue takes any number of orders. A fixed pool of signers
// completes and signs them (the CPU cost), a fixed pool of senders keeps
// that many SendTransaction calls in flight on the one connection. Results
// are dropped: a failed or refused order is neither retried nor shown.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_LOAD_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_LOAD_H_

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

class Pipeline {
 public:
  // signers and senders are the pool sizes (at least 1 each).
  Pipeline(GRPCCli cli, int signers, int senders);
  // Stops the pools; orders not yet sent are dropped.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Takes tx over; never blocks beyond a short lock. *key must outlive the
  // pipeline. Safe from any thread.
  void Submit(std::unique_ptr<pb::Transaction> tx, const std::string* key);

  // Orders that went through SendTransaction (answered or failed).
  int64_t sent() const;

 private:
  struct Job {
    std::unique_ptr<pb::Transaction> tx;
    const std::string* key;
  };
  void Sign();
  void SendLoop();

  GRPCCli cli_;
  mutable std::mutex mu_;
  std::condition_variable to_sign_cv_, to_send_cv_;
  std::deque<Job> to_sign_;
  std::deque<std::unique_ptr<pb::Transaction>> to_send_;
  bool stopping_ = false;
  int64_t sent_ = 0;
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
