// The executor an executing test node runs on: the in-process node with the
// exchange contract registered, the native coin and the token funded by
// Fund.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_

#include <memory>

#include "base/error.h"
#include "plugin/dapp/exchange/test/testnode/testnode.h"
#include "types/config/config.h"

namespace quarnel::testnode {

// Amount of each asset (the native coin and the token of the load client's
// pair) that Fund gives an address inside the exchange: enough for 2000
// orders of one unit at price one, plus as much again.
inline constexpr int64_t kFundAmount = 4000 * 100000000LL;

// A new executor over cfg, or ErrExecutorUnavailable when this build has no
// in-process exchange node.
[[nodiscard]] Result<std::shared_ptr<Executor>> NewExchangeExecutor(
    config::QuarnelConfigPtr cfg);

inline const Error ErrExecutorUnavailable = NewError(
    "this build has no in-process exchange node: only --answer-at-once is "
    "served");

}  // namespace quarnel::testnode

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_TESTNODE_EXECUTOR_H_
