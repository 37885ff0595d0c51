// The executor an executing test node runs on: the in-process node with the
// exchange contract registered (plugin/dapp/exchange/test/node).
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_

#include <memory>

#include "base/error.h"
#include "plugin/dapp/exchange/test/testnode/testnode.h"
#include "types/config/config.h"

namespace quarnel::testnode {

// Amount of each asset of the load client's pair (the native coin "zebo",
// the token "MOLT") that Fund gives an address inside the exchange by
// default: its 2000 orders of one unit at price one, twice over.
inline constexpr int64_t kFundAmount = 4000 * 100000000LL;
// The amounts Fund can give: 1 to kMaxFundAmount (the ledger refuses
// 10^17 and above with ErrAmount).
inline constexpr int64_t kMaxFundAmount = 99999999999999999LL;

// The configuration the in-process node runs with (built-in text, title
// "quarnel", the exchange registered); built on the first call.
config::QuarnelConfigPtr ExchangeConfig();

// A new executor: a fresh in-process node at height 1 whose Fund gives
// fund_amount of each asset it funds (ErrAmount from Fund when it is
// outside 1..kMaxFundAmount). Only one per process holds the contract's
// registration; more share it.
std::shared_ptr<Executor> NewExchangeExecutor(
    int64_t fund_amount = kFundAmount);

}  // namespace quarnel::testnode

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_
