# quarnel_core: executor names and types (exec_name, executor, reflect,
# create) and the transaction rules (tx, tx_group, block, utils). Sources join
# as they are written; tests are declared in executor.cmake and tx.cmake.
file(GLOB quarnel_core_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/exec_name*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/executor*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/reflect*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/create*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/tx*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/block*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pbjson*.cc)
list(FILTER quarnel_core_sources EXCLUDE REGEX "_(test|fuzz|bench)\\.cc$")
if(quarnel_core_sources)
  quarnel_library(quarnel_core
    SOURCES ${quarnel_core_sources}
    DEPS quarnel_config quarnel_records quarnel_registry quarnel_proto
         quarnel_jsonpb quarnel_crypto quarnel_address quarnel_common
         quarnel_log quarnel_base)
endif()
