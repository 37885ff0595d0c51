#include "plugin/dapp/exchange/test/testnode/executor.h"

#include <unordered_set>

#include "plugin/dapp/exchange/test/node/node.h"
#include "plugin/dapp/exchange/types/exchange.h"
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
  ExchangeExecutor() { node_.SetCheckSign(false); }

  Error Fund(const std::string& addr, Funds funds) override {
    if (funds != Funds::kForBuy) {
      if (Error err = node_.Fund("coins", "zebo", addr, kFundAmount)) {
        return err;
      }
    }
    if (funds != Funds::kForSell) {
      if (Error err = node_.Fund("token", "MOLT", addr, kFundAmount)) {
        return err;
      }
    }
    return nullptr;
  }

  std::vector<pb::ReceiptData> ExecBlock(
      const std::vector<pb::Transaction>& txs) override {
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

  node::Node node_;
  int64_t trades_ = 0;
  std::unordered_set<int64_t> open_;
};

}  // namespace

config::QuarnelConfigPtr ExchangeConfig() { return node::Config(); }

std::shared_ptr<Executor> NewExchangeExecutor() {
  return std::make_shared<ExchangeExecutor>();
}

}  // namespace quarnel::testnode
