// The exchange contract's records, its action and log tables, its error
// values and its executor type.
//
// The records (exchange.pb.h, package types) are of the older form: decoding
// drops fields the schema does not declare and texts are not checked for
// UTF-8. The contract's `asset` record is not the framework's `Asset`.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TYPES_EXCHANGE_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TYPES_EXCHANGE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "exchange.pb.h"  // IWYU pragma: export
#include "types/config/config.h"
#include "types/executor.h"
#include "types/proto/pb.h"

namespace quarnel::exchange {

// The contract's executor name.
inline constexpr std::string_view ExchangeX = "exchange";

// Action numbers, carried in ExchangeAction.ty.
inline constexpr int32_t TyLimitOrderAction = 201;
inline constexpr int32_t TyMarketOrderAction = 202;
inline constexpr int32_t TyRevokeOrderAction = 203;

// Receipt-log numbers; each log carries a ReceiptExchange.
inline constexpr int64_t TyLimitOrderLog = 201;
inline constexpr int64_t TyMarketOrderLog = 202;
inline constexpr int64_t TyRevokeOrderLog = 203;

// Order sides.
inline constexpr int32_t OpBuy = 1;
inline constexpr int32_t OpSell = 2;

// Order states.
inline constexpr int32_t Ordered = 0;
inline constexpr int32_t Completed = 1;
inline constexpr int32_t Revoked = 2;

// Error values, in the order of creation. The texts are the contract's own,
// spelling included.
inline const Error ErrAssetAmount = NewError("The asset amount is not valid!");
inline const Error ErrAssetPrice = NewError("The asset price is not valid!");
inline const Error ErrAssetOp = NewError("The asset op is not define!");
inline const Error ErrAssetBalance = NewError("Insufficient balance!");
inline const Error ErrOrderSatus =
    NewError("The order status is reovked or completed!");
inline const Error ErrAddr = NewError("Wrong Addr!");
inline const Error ErrAsset = NewError(
    "The asset's execer or symbol can't be nil,The same assets cannot be "
    "exchanged!");
inline const Error ErrCount = NewError("The param count can't large  20");
inline const Error ErrDirection = NewError("The direction only 0 or 1!");
inline const Error ErrStatus = NewError("The status only in  0 , 1, 2!");
inline const Error ErrOrderID = NewError("Wrong OrderID!");

// The action table: "LimitOrder" 201, "MarketOrder" 202, "RevokeOrder" 203.
const types::TypeMap& actionMap();
// The log table: 201 "TyLimitOrderLog", 202 "TyMarketOrderLog",
// 203 "TyRevokeOrderLog", each with ReceiptExchange.
const types::LogMap& logMap();

// The contract's executor type: the base's operations over ExchangeAction
// (GetPayload gives a new one; transactions are decoded through its
// generated accessors) and the two tables above. Made once per process by
// the executor-init callback (InitExecutor) and registered under
// "exchange"; it holds the configuration it was built with (a shared
// pointer, so it cannot dangle).
class ExchangeType
    : public types::TypedExecType<
          pb::ExchangeAction, &pb::ExchangeAction::limitorder,
          &pb::ExchangeAction::marketorder, &pb::ExchangeAction::revokeorder> {
 public:
  const types::TypeMap& GetTypeMap() const override { return actionMap(); }
  const types::LogMap& GetLogMap() const override { return logMap(); }
};

// A bound exchange type: SetChild with itself, then the configuration.
std::shared_ptr<ExchangeType> NewType(config::QuarnelConfigPtr cfg);

// The fork-init callback: the fork "exchange.Enable" at height 0.
void InitFork(const config::QuarnelConfigPtr& cfg);
// The executor-init callback: registers NewType(cfg) under "exchange".
void InitExecutor(const config::QuarnelConfigPtr& cfg);

}  // namespace quarnel::exchange

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TYPES_EXCHANGE_H_
