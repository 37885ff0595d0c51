/*
 * Registers the exchange driver with the framework and checks the order in a transaction before it
 * is executed. Init files the constructor in the driver registry first and then hands the method
 * table of a temporary driver to the executor type, which must already be registered. CheckTx
 * decodes the payload and runs the pair, price, amount and side checks on limit orders, stopping
 * at the first failure.
 */
#include "plugin/dapp/exchange/executor/exchange.h"

#include <google/protobuf/arena.h>

#include <cstddef>
#include <utility>

#include "base/init.h"
#include "base/stop.h"
#include "plugin/dapp/exchange/executor/action.h"
#include "system/dapp/register.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/executor.h"

namespace quarnel::exchange {
namespace {

bool HasColon(std::string_view s) {
  return s.find(':') != std::string_view::npos;
}

// Called for their effect: the logger and the name are built during start-up and later calls only
// read them.
void InitExecutorComponent() {
  elog();
  driverName();
}

}  // namespace

QUARNEL_INIT_STEP(kInitRankLate, InitExecutorComponent);

const log::Logger& elog() {
  // Allocated once and not deleted, so the reference stays valid even for code that runs while the
  // process shuts down.
  static const auto* logger =
      new log::Logger(log::New("module", "exchange.executor"));
  return *logger;
}

const std::string& driverName() {
  static const auto* name = new std::string(ExchangeX);
  return *name;
}

// ---- Order checks ----

Error CheckExchangeAsset(const pb::asset* left, const pb::asset* right) {
  // A null asset becomes the empty default message, whose empty executor and symbol fail the test
  // below.
  const pb::asset& l = left != nullptr ? *left : pb::asset::default_instance();
  const pb::asset& r =
      right != nullptr ? *right : pb::asset::default_instance();
  if (l.execer().empty() || l.symbol().empty() || r.execer().empty() ||
      r.symbol().empty()) {
    return ErrAsset;
  }
  // One "coins" side is allowed; only a pair with "coins" on both sides is refused.
  if (l.execer() == "coins" && r.execer() == "coins") return ErrAsset;
  if (l.symbol() == r.symbol()) return ErrAsset;
  if (HasColon(l.symbol()) || HasColon(r.symbol())) return ErrAsset;
  return nullptr;
}

Error CheckPrice(int64_t price) {
  return price >= 1 && price <= MaxPrice ? Error() : ErrAssetPrice;
}

Error CheckAmount(int64_t amount) {
  // The upper bound is exclusive, unlike that of the price: 10^17 - 1 passes and 10^17 is refused.
  return amount >= MinAmount && amount < MaxAmount ? Error() : ErrAssetAmount;
}

Error CheckOp(int32_t op) {
  return op == OpBuy || op == OpSell ? Error() : ErrAssetOp;
}

// ---- Registration ----

void Init(std::string_view, const config::QuarnelConfigPtr& cfg,
          std::optional<std::string_view>) {
  // Without a type there would be no handler table to hand over; say so
  // before anything is filed.
  if (cfg != nullptr && types::LoadExecutorType(driverName()) == nullptr) {
    Panic("exchange executor type not registered");
  }
  const std::string name = GetName();
  // Without a configuration the driver is filed at height 0.
  const int64_t height = cfg == nullptr ? 0 : cfg->GetFork(name + ".Enable");
  dapp::Register(cfg, name, NewExchange, height);
  InitExecType();
}

// Repeats the check made in Init, which skips it when cfg is null.
void InitExecType() {
  types::ExecutorType* ety = types::LoadExecutorType(driverName());
  if (ety == nullptr) Panic("exchange executor type not registered");
  Exchange driver;
  ety->InitFuncList(types::ListMethod(driver));
}

std::unique_ptr<dapp::Driver> NewExchange() {
  return std::make_unique<Exchange>();
}

std::string GetName() { return NewExchange()->GetName(); }

// ---- The driver ----

Exchange::Exchange() {
  SetChild(this);
  // Looked up once, at construction, so the type has to be registered before a driver is made.
  SetExecutorType(types::LoadExecutorType(driverName()));
}

std::unique_ptr<google::protobuf::Message> Exchange::GetPayloadValue() const {
  return std::make_unique<pb::ExchangeAction>();
}

void Exchange::ListMethods(types::MethodTable& t) const {
  DriverBase::ListMethods(t);
  ListActionMethods(t);
  // A local step gets into the method table through a line here; declaring the method alone is not
  // enough.
  QUARNEL_EXEC_LOCAL(t, Exchange, LimitOrder);
  QUARNEL_EXEC_LOCAL(t, Exchange, MarketOrder);
  QUARNEL_EXEC_LOCAL(t, Exchange, RevokeOrder);
}

Error Exchange::CheckTx(const pb::Transaction& tx, int) {
  // The record lives for this check only: decoded into an arena whose
  // first block is on the stack, not allocated piece by piece.
  alignas(std::max_align_t) char first[1024];
  // The arena uses the stack block first and takes more memory only for a larger payload. It is
  // declared after the block, so it is destroyed before it, and it owns the action, which must not
  // be deleted or kept.
  google::protobuf::ArenaOptions options;
  options.initial_block = first;
  options.initial_block_size = sizeof first;
  google::protobuf::Arena arena(options);
  pb::ExchangeAction& action =
      *google::protobuf::Arena::CreateMessage<pb::ExchangeAction>(&arena);
  // A payload that does not decode is not refused here: the check goes on
  // with what the decoder left, and execution refuses it.
  (void)codec::Decode(tx.payload(), &action);
  if (action.ty() == TyLimitOrderAction) {
    const pb::LimitOrder& o = action.limitorder();
    // An unset asset is passed as null, which the check treats as empty. With several bad fields
    // the earliest check decides the error: price 0 and amount 0 give ErrAssetPrice.
    if (Error err = CheckExchangeAsset(
            o.has_leftasset() ? &o.leftasset() : nullptr,
            o.has_rightasset() ? &o.rightasset() : nullptr)) {
      return err;
    }
    if (Error err = CheckPrice(o.price())) return err;
    if (Error err = CheckAmount(o.amount())) return err;
    if (Error err = CheckOp(o.op())) return err;
    return nullptr;
  }
  if (action.ty() == TyMarketOrderAction) return config::ErrActionNotSupport;
  return nullptr;
}

}  // namespace quarnel::exchange
