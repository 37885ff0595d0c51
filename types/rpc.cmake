# quarnel_rpc: the client of the node service "types.quarnel". Its records
# come from quarnel_proto; here only the gRPC stub of rpc.proto is generated
# (the client itself sends codec bytes over a generic stub).
quarnel_proto_library(quarnel_rpc_grpc
  PROTOS ${CMAKE_SOURCE_DIR}/types/proto/rpc.proto
  GRPC_ONLY
  DEPS quarnel_proto)

quarnel_library(quarnel_rpc
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rpc_client.cc
  DEPS quarnel_rpc_grpc quarnel_records quarnel_base gRPC::grpc++ fmt::fmt)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/rpc_client_test.cc)
  quarnel_test(rpc_client_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rpc_client_test.cc
    DEPS quarnel_rpc)
endif()
