#include "plugin/dapp/exchange/test/testnode/executor.h"

#include <mutex>
#include <unordered_set>

#include "base/stop.h"
#include "client/mem_api.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/test/node/node.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "system/dapp/register.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::testnode {

namespace {

// Receipt of a transaction that failed: ExecPack with one error log, as a
// node packs a failed transaction into its block.
constexpr int32_t kExecPack = 1;
constexpr int32_t kTyLogErr = 1;

class ExchangeExecutor : public Executor {
 public:
  // The test node checks signatures before it queues a transaction.
  explicit ExchangeExecutor(int64_t fund_amount)
      : fund_amount_(fund_amount), check_api_(node::Config()) {
    node_.SetCheckSign(false);
    const auto& drivers = dapp::RegistedExecDriver();
    auto it = drivers.find(exchange::GetName());
    if (it == drivers.end()) Panic("test node: exchange not registered");
    checker_ = it->second->create();
    checker_->SetAPI(&check_api_);
  }

  Error Fund(const std::string& addr, Funds funds) override {
    if (funds != Funds::kForBuy) {
      if (Error err = node_.Fund("coins", "zebo", addr, fund_amount_)) {
        return err;
      }
    }
    if (funds != Funds::kForSell) {
      if (Error err = node_.Fund("token", "MOLT", addr, fund_amount_)) {
        return err;
      }
    }
    return nullptr;
  }

  // A driver of its own, with no stores: the contract's check reads only
  // the transaction, and the block's driver is busy on the worker.
  Error CheckTx(const pb::Transaction& tx) override {
    std::lock_guard<std::mutex> lock(check_mu_);
    return checker_->CheckTx(tx, 0);
  }

  std::vector<pb::ReceiptData> ExecBlock(
      const std::vector<pb::Transaction>& txs, int64_t blocktime) override {
    node_.SetBlockTime(blocktime);
    std::vector<pb::ReceiptData> out;
    out.reserve(txs.size());
    for (const auto& tx : txs) {
      node::Executed e = node_.Run(tx);
      if (e.err) {
        pb::ReceiptData r;
        r.set_ty(kExecPack);
        auto* log = r.add_logs();
        log->set_ty(kTyLogErr);
        log->set_log(e.err.message());
        out.push_back(std::move(r));
        continue;
      }
      Count(e.data);
      out.push_back(std::move(e.data));
    }
    node_.NextBlock();
    return out;
  }

  Result<std::string> Query(const std::string& driver, const std::string& func,
                            const std::string& param) override {
    if (driver != exchange::ExchangeX) return {"", config::ErrExecNotFound};
    auto [reply, err] = node_.QueryEncoded(func, param);
    if (err) return {"", err};
    if (reply == nullptr) return {"", config::ErrActionNotSupport};
    return codec::Encode(*reply);
  }

  ExecStats Stats() const override {
    return {trades_, static_cast<int64_t>(open_.size())};
  }

 private:
  // Follows the book through the receipt logs: every matched order is a
  // trade; an order is open until it is completed or revoked.
  void Count(const pb::ReceiptData& data) {
    for (const auto& log : data.logs()) {
      if (log.ty() != exchange::TyLimitOrderLog &&
          log.ty() != exchange::TyMarketOrderLog &&
          log.ty() != exchange::TyRevokeOrderLog) {
        continue;
      }
      pb::ReceiptExchange r;
      if (codec::Decode(log.log(), &r)) continue;
      trades_ += r.matchorders_size();
      Track(r.order());
      for (const auto& m : r.matchorders()) Track(m);
    }
  }
  void Track(const pb::Order& o) {
    if (o.status() == exchange::Ordered) {
      open_.insert(o.orderid());
    } else {
      open_.erase(o.orderid());
    }
  }

  int64_t fund_amount_;
  node::Node node_;
  client::MemQueueAPI check_api_;
  std::mutex check_mu_;
  std::unique_ptr<dapp::Driver> checker_;
  int64_t trades_ = 0;
  std::unordered_set<int64_t> open_;
};

}  // namespace

config::QuarnelConfigPtr ExchangeConfig() { return node::Config(); }

std::shared_ptr<Executor> NewExchangeExecutor(int64_t fund_amount) {
  return std::make_shared<ExchangeExecutor>(fund_amount);
}

}  // namespace quarnel::testnode
