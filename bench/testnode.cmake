# The test node's execution thread and memory beside the in-process node on
# the same orders.
quarnel_bench(testnode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnode_bench.cc
  DEPS quarnel_testnode quarnel_exchange_node)
