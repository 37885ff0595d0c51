// The exchange contract's driver and its registration with the framework.
//
// Start-up files the executor type (plugin/dapp/exchange/types); `Init`,
// called once after the first configuration of the process is built, files
// the driver's constructor in the driver registry at the height of the fork
// "exchange.Enable" and hands the driver's handlers to the executor type:
//
//   auto cfg = config::NewQuarnelConfig(cfgstring);
//   exchange::Init("exchange", cfg, std::nullopt);
//   types::LoadExecutorType("exchange")->Create("LimitOrder", &order);
//
// The driver keeps the contract's order book in the node's local store
// (tables.h), brings it up to date in its local steps (exec_local.cc) and
// reads it in pages (book.h).
//
// Thread safety: Init runs once on the starting task, before other tasks
// use the registries. A driver serves one task at a time (DriverBase);
// CheckTx and the order checks read only their arguments.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_EXCHANGE_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_EXCHANGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/log/log.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "system/dapp/driver.h"
#include "types/config/config.h"

namespace quarnel::exchange {

// The contract's executor logger, context ("module", "exchange.executor").
const log::Logger& elog();

// The driver's name, "exchange".
const std::string& driverName();

// Order bounds: 1 <= price <= MaxPrice, MinAmount <= amount < MaxAmount.
inline constexpr int64_t MaxPrice = 10000000000000000;
inline constexpr int64_t MinAmount = 100000000;
inline constexpr int64_t MaxAmount = 100000000000000000;

// ---- Order checks ----

// Both assets name an executor and a symbol, not both executors are
// "coins", the symbols differ, and no symbol holds ":" (the order book's
// keys join symbols with ":", so such a symbol could make two pairs share
// keys); else ErrAsset. A null asset counts as empty.
[[nodiscard]] Error CheckExchangeAsset(const pb::asset* left,
                                       const pb::asset* right);
// 1 <= price <= MaxPrice; else ErrAssetPrice.
[[nodiscard]] Error CheckPrice(int64_t price);
// MinAmount <= amount < MaxAmount; else ErrAssetAmount.
[[nodiscard]] Error CheckAmount(int64_t amount);
// OpBuy or OpSell; else ErrAssetOp.
[[nodiscard]] Error CheckOp(int32_t op);

// ---- Registration ----

// Files NewExchange in the driver registry under "exchange" at the height
// of the fork "exchange.Enable" of cfg, then InitExecType. name and sub are
// not used. Needs the exchange's executor type registered, that is a
// configuration built before; stops with "exchange executor type not
// registered" otherwise, and with "Execute: Register called twice for
// driver exchange" when called again.
void Init(std::string_view name, const config::QuarnelConfigPtr& cfg,
          std::optional<std::string_view> sub);
// Hands the driver's handlers to the executor type (InitFuncList).
void InitExecType();
// A new driver bound to the executor type registered under "exchange".
std::unique_ptr<dapp::Driver> NewExchange();
// The name the driver is registered under: "exchange".
std::string GetName();

// ---- The driver ----

class Exchange : public dapp::DriverBase {
 public:
  Exchange();

  std::string GetDriverName() const override { return driverName(); }
  // The order checks of a limit order, in the order pair, price, amount,
  // side; ErrActionNotSupport for a market order; every other action (and a
  // payload that does not decode) passes. Takes the place of the base's
  // target-address check.
  [[nodiscard]] Error CheckTx(const pb::Transaction& tx, int index) override;
  // The matching engine reads the book the previous transaction's local
  // step left, so the node must run the local steps in order.
  int64_t ExecutorOrder() const override { return 1; }
  // A new empty ExchangeAction.
  std::unique_ptr<google::protobuf::Message> GetPayloadValue() const override;
  bool HasPayloadValue() const override { return true; }

  void ListMethods(types::MethodTable& t) const override;

  // ---- Local steps (exec_local.cc) ----

  // Bring the three tables in line with the logs 201 (resp. 202, 203) of a
  // receipt of ty 2 and apply the writes with one rollback record. A log
  // that does not decode fails the step; a log whose tables cannot be
  // updated is logged ("ExecLocal: order book not updated", with the
  // transaction hash and the log's type) and contributes no writes.
  [[nodiscard]] dapp::LocalResult ExecLocal_LimitOrder(
      const pb::LimitOrder& payload, const pb::Transaction& tx,
      const pb::ReceiptData* receipt, int index);
  [[nodiscard]] dapp::LocalResult ExecLocal_MarketOrder(
      const pb::MarketOrder& payload, const pb::Transaction& tx,
      const pb::ReceiptData* receipt, int index);
  [[nodiscard]] dapp::LocalResult ExecLocal_RevokeOrder(
      const pb::RevokeOrder& payload, const pb::Transaction& tx,
      const pb::ReceiptData* receipt, int index);
  // Undoes the local step of the transaction from its rollback record, for
  // every action; the record's read or decoding error is returned.
  [[nodiscard]] dapp::LocalResult ExecDelLocal(const pb::Transaction& tx,
                                               const pb::ReceiptData* receipt,
                                               int index) override;

  // The table writes for one log's ReceiptExchange, against the local
  // store as it is; the first failure (logged "updateIndex") is returned
  // and then no writes are given.
  [[nodiscard]] Result<std::vector<pb::KeyValue>> updateIndex(
      const pb::ReceiptExchange& receipt);

 private:
  [[nodiscard]] dapp::LocalResult execLocal(const pb::Transaction& tx,
                                            const pb::ReceiptData* receipt,
                                            int64_t logTy);
};

}  // namespace quarnel::exchange

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_EXCHANGE_H_
