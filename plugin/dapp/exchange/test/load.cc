#include "plugin/dapp/exchange/test/load.h"

#include <unistd.h>

#include <algorithm>

#include "base/stop.h"
#include "exchange.pb.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "types/executor.h"

namespace quarnel::exchange::test {

Pipeline::Pipeline(GRPCCli cli, int signers, int senders)
    : cli_(std::move(cli)) {
  for (int i = 0; i < std::max(1, signers); ++i) {
    threads_.emplace_back([this] { RunGuarded([this] { Sign(); }); });
  }
  for (int i = 0; i < std::max(1, senders); ++i) {
    threads_.emplace_back([this] { RunGuarded([this] { SendLoop(); }); });
  }
}

Pipeline::~Pipeline() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  to_sign_cv_.notify_all();
  to_send_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Pipeline::Submit(std::unique_ptr<pb::Transaction> tx,
                      const std::string* key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    to_sign_.push_back(Job{std::move(tx), key});
  }
  to_sign_cv_.notify_one();
}

int64_t Pipeline::sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

void Pipeline::Sign() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      to_sign_cv_.wait(lock, [this] { return stopping_ || !to_sign_.empty(); });
      if (stopping_) return;
      job = std::move(to_sign_.front());
      to_sign_.pop_front();
    }
    // A completion or signing failure drops the order, as a failed send.
    if (cli_.PrepareTx(job.tx.get(), *job.key)) {
      std::lock_guard<std::mutex> lock(mu_);
      ++sent_;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      to_send_.push_back(std::move(job.tx));
    }
    to_send_cv_.notify_one();
  }
}

void Pipeline::SendLoop() {
  for (;;) {
    std::unique_ptr<pb::Transaction> tx;
    {
      std::unique_lock<std::mutex> lock(mu_);
      to_send_cv_.wait(lock, [this] { return stopping_ || !to_send_.empty(); });
      if (stopping_) return;
      tx = std::move(to_send_.front());
      to_send_.pop_front();
    }
    // The answer is not examined.
    (void)cli_.client()->SendTransaction(rpc::CallContext{}, *tx);
    std::lock_guard<std::mutex> lock(mu_);
    ++sent_;
  }
}

void Produce(int32_t op, std::string_view word, const std::string* key,
             Pipeline* pipeline) {
  pb::LimitOrder order;
  order.mutable_leftasset()->set_execer("coins");
  order.mutable_leftasset()->set_symbol("zebo");
  order.mutable_rightasset()->set_execer("token");
  order.mutable_rightasset()->set_symbol("MOLT");
  order.set_price(100000000);
  order.set_amount(100000000);
  order.set_op(op);
  types::ExecutorType* ety = types::LoadExecutorType(ExchangeX);
  if (ety == nullptr) Panic("exchange executor type not registered");
  for (int i = 0; i < kOrders; ++i) {
    std::string line = std::string(word) + " " + std::to_string(i) + "\n";
    // One write per line: the two producers' lines never interleave.
    [[maybe_unused]] ssize_t n = ::write(1, line.data(), line.size());
    auto [tx, err] = ety->Create("LimitOrder", &order);
    if (err) Panic(err.message());
    pipeline->Submit(std::move(tx), key);
  }
}

}  // namespace quarnel::exchange::test
