# Building a configuration from the built-in text, beside one secp256k1
# signature (the load client does both for every transaction).
quarnel_bench(config
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_bench.cc
  DEPS quarnel_config PkgConfig::SECP256K1)
