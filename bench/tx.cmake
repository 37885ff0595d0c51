quarnel_bench(tx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tx_bench.cc
  DEPS quarnel_core quarnel_secp256k1 PkgConfig::SECP256K1 OpenSSL::Crypto)
