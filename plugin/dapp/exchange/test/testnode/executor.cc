#include "plugin/dapp/exchange/test/testnode/executor.h"

namespace quarnel::testnode {

// The in-process exchange node is wired in here once it is built.
Result<std::shared_ptr<Executor>> NewExchangeExecutor(
    config::QuarnelConfigPtr cfg) {
  (void)cfg;
  return {nullptr, ErrExecutorUnavailable};
}

}  // namespace quarnel::testnode
