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
// the token "MOLT") that Fund gives an address inside the exchange: its
// 2000 orders of one unit at price one, twice over.
inline constexpr int64_t kFundAmount = 4000 * 100000000LL;

// The configuration the in-process node runs with (built-in text, title
// "quarnel", the exchange registered); built on the first call.
config::QuarnelConfigPtr ExchangeConfig();

// A new executor: a fresh in-process node at height 1. Only one per process
// holds the contract's registration; more share it.
std::shared_ptr<Executor> NewExchangeExecutor();

}  // namespace quarnel::testnode

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_
