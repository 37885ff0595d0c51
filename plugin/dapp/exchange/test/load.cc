#include "plugin/dapp/exchange/test/load.h"

#include <unistd.h>

#include <algorithm>

#include "base/stop.h"
#include "exchange.pb.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "types/executor.h"

namespace quarnel::exchange::test {

Pipeline::Pipeline(GRPCCli cli, int signers, int window)
    : cli_(std::move(cli)), window_(std::max(1, window)) {
  for (int i = 0; i < std::max(1, signers); ++i) {
    threads_.emplace_back([this] { RunGuarded([this] { Sign(); }); });
  }
}

Pipeline::~Pipeline() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(flight_->mu);
    flight_->stopping = true;
  }
  to_sign_cv_.notify_all();
  flight_->room_cv.notify_all();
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

bool Pipeline::EnterWindow() {
  std::unique_lock<std::mutex> lock(flight_->mu);
  flight_->room_cv.wait(lock, [this] {
    return flight_->stopping || flight_->in_flight < window_;
  });
  if (flight_->stopping) return false;
  ++flight_->in_flight;
  return true;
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
      ++flight_->done;
      continue;
    }
    if (!EnterWindow()) return;
    // The request is encoded before the call returns, so the transaction
    // may go at once; the answer is not examined. The callback may run on
    // this thread, inside the call, when the call cannot start.
    cli_.client()->SendTransactionAsync(
        rpc::CallContext{}, *job.tx,
        [flight = flight_](rpc::CallResult<pb::Reply>) {
          {
            std::lock_guard<std::mutex> lock(flight->mu);
            --flight->in_flight;
          }
          flight->room_cv.notify_one();
          ++flight->done;
        });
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
