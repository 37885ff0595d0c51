quarnel_bench(dapp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dapp_bench.cc
  DEPS quarnel_dapp quarnel_executor_testdata)
