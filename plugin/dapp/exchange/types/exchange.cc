#include "plugin/dapp/exchange/types/exchange.h"

#include <memory>
#include <string>
#include <utility>

#include "base/init.h"
#include "types/codec/codec.h"
#include "types/codec/registry.h"
#include "types/config/tables.h"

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

std::shared_ptr<ExchangeType> NewType(config::QuarnelConfigPtr cfg) {
  auto t = std::make_shared<ExchangeType>();
  // The tables are built before the configuration is bound, so building
  // them never reads one.
  t->SetChild(t.get());
  t->SetConfig(std::move(cfg));
  return t;
}

void InitFork(const config::QuarnelConfigPtr& cfg) {
  cfg->RegisterDappFork(ExchangeX, "Enable", 0);
}

void InitExecutor(const config::QuarnelConfigPtr& cfg) {
  types::RegistorExecutor(ExchangeX, NewType(cfg));
}

namespace {

// The tables exist before any configuration is built; the contract's name
// is allowed without a user prefix and its callbacks are filed; then the
// records and the schema file register.
void InitExchangeTypes() {
  actionMap();
  logMap();
  config::AppendAllowUserExec(std::string(ExchangeX));
  config::RegFork(ExchangeX, InitFork);
  config::RegExec(ExchangeX, InitExecutor);
  const auto* file = pb::ExchangeAction::descriptor()->file();
  codec::SetOlderForm(file->name());
  codec::RegisterSchemaFile(file);
}

}  // namespace

QUARNEL_INIT_STEP(kInitRankExchange, InitExchangeTypes);

}  // namespace quarnel::exchange
