#include "plugin/dapp/exchange/test/testnode/executor.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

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
  // trade; an order is open until it is completed or revoked. Only the
  // orders' numbers and states are read, straight from the log's bytes.
  void Count(const pb::ReceiptData& data) {
    for (const auto& log : data.logs()) {
      if (log.ty() != exchange::TyLimitOrderLog &&
          log.ty() != exchange::TyMarketOrderLog &&
          log.ty() != exchange::TyRevokeOrderLog) {
        continue;
      }
      CountReceipt(log.log());
    }
  }

  // A ReceiptExchange: order = 1, matchOrders = 2 (repeated); bytes that
  // do not read as one end the count of this log.
  void CountReceipt(const std::string& bytes) {
    namespace io = google::protobuf::io;
    using WFL = google::protobuf::internal::WireFormatLite;
    io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    while (uint32_t tag = in.ReadTag()) {
      const int field = WFL::GetTagFieldNumber(tag);
      if ((field == 1 || field == 2) &&
          WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
        uint32_t len = 0;
        if (!in.ReadVarint32(&len)) return;
        auto limit = in.PushLimit(static_cast<int>(len));
        if (!TrackOrder(&in)) return;
        in.PopLimit(limit);
        if (field == 2) ++trades_;
      } else if (!WFL::SkipField(&in, tag)) {
        return;
      }
    }
  }

  // An Order: orderID = 1, status = 8; the rest is skipped.
  bool TrackOrder(google::protobuf::io::CodedInputStream* in) {
    using WFL = google::protobuf::internal::WireFormatLite;
    uint64_t id = 0, status = 0;
    while (uint32_t tag = in->ReadTag()) {
      const int field = WFL::GetTagFieldNumber(tag);
      const bool varint = WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT;
      if (field == 1 && varint) {
        if (!in->ReadVarint64(&id)) return false;
      } else if (field == 8 && varint) {
        if (!in->ReadVarint64(&status)) return false;
      } else if (!WFL::SkipField(in, tag)) {
        return false;
      }
    }
    if (!in->ConsumedEntireMessage()) return false;
    if (static_cast<int32_t>(status) == exchange::Ordered) {
      open_.insert(static_cast<int64_t>(id));
    } else {
      open_.erase(static_cast<int64_t>(id));
    }
    return true;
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
