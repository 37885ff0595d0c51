#include "plugin/dapp/exchange/types/exchange.h"

#include "base/init.h"
#include "types/codec/codec.h"
#include "types/codec/registry.h"

namespace quarnel::exchange {

const types::TypeMap& actionMap() {
  static const auto* m = new types::TypeMap{
      {"LimitOrder", TyLimitOrderAction},
      {"MarketOrder", TyMarketOrderAction},
      {"RevokeOrder", TyRevokeOrderAction},
  };
  return *m;
}

const types::LogMap& logMap() {
  static const auto* m = new types::LogMap{
      {TyLimitOrderLog,
       {&pb::ReceiptExchange::default_instance(), "TyLimitOrderLog"}},
      {TyMarketOrderLog,
       {&pb::ReceiptExchange::default_instance(), "TyMarketOrderLog"}},
      {TyRevokeOrderLog,
       {&pb::ReceiptExchange::default_instance(), "TyRevokeOrderLog"}},
  };
  return *m;
}

namespace {

// The tables exist before any configuration is built; then the records and
// the schema file register.
void InitExchangeTypes() {
  actionMap();
  logMap();
  const auto* file = pb::ExchangeAction::descriptor()->file();
  codec::SetOlderForm(file->name());
  codec::RegisterSchemaFile(file);
}

}  // namespace

QUARNEL_INIT_STEP(kInitRankExchange, InitExchangeTypes);

}  // namespace quarnel::exchange
