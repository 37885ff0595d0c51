# Node service client throughput, and the same loopback node as a program of
# its own for h2load (see rpc_h2load.sh).
quarnel_bench(rpc
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rpc_bench.cc
  DEPS quarnel_rpc)
if(QUARNEL_BENCH)
  add_executable(bench_rpc_server ${CMAKE_CURRENT_SOURCE_DIR}/rpc_server.cc)
  target_link_libraries(bench_rpc_server PRIVATE quarnel_rpc)
  set_target_properties(bench_rpc_server PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
