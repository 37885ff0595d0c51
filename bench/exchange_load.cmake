# The load client's per-order work (completion with its own configuration
# and signing) beside the bare signature it contains.
quarnel_bench(exchange_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_load_bench.cc
  DEPS quarnel_exchange_client quarnel_rpc)
