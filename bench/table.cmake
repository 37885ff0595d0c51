quarnel_bench(table
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_bench.cc
  DEPS quarnel_table quarnel_exchange_proto)
