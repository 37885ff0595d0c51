# The exchange contract on the in-process node: load-client orders and a
# sweep of many makers, beside one secp256k1 signature check.
quarnel_bench(exchange
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_bench.cc
  DEPS quarnel_exchange_node)
