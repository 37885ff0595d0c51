// Order-building helpers shared by the in-process node's tests and the
// exchange benchmarks. Header only; no state.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_NODE_NODE_TEST_UTIL_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_NODE_NODE_TEST_UTIL_H_

#include <cstdint>

#include "plugin/dapp/exchange/test/node/node.h"

namespace quarnel::node::testutil {

// One coin in the smallest units.
inline constexpr int64_t kUnit = 100000000;

// A limit order on the zebo (coins) / MOLT (token) pair.
inline pb::LimitOrder Order(int64_t price, int64_t amount, int32_t op) {
  pb::LimitOrder o;
  o.mutable_leftasset()->set_execer("coins");
  o.mutable_leftasset()->set_symbol("zebo");
  o.mutable_rightasset()->set_execer("token");
  o.mutable_rightasset()->set_symbol("MOLT");
  o.set_price(price);
  o.set_amount(amount);
  o.set_op(op);
  return o;
}

}  // namespace quarnel::node::testutil

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_NODE_NODE_TEST_UTIL_H_
