# quarnel_registry: records by name and schema files by file name, and the
# start-up steps that register every schema file of the chain.
quarnel_library(quarnel_registry
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry.cc
  DEPS quarnel_proto quarnel_base ZLIB::ZLIB)
quarnel_test(registry_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_test.cc
  DEPS quarnel_registry)
