quarnel_bench(crypto
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cc
  DEPS quarnel_secp256k1 quarnel_address PkgConfig::SECP256K1 OpenSSL::Crypto)
