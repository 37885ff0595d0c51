quarnel_bench(codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cc
  DEPS quarnel_codec quarnel_codec_testdata quarnel_exchange_types
       OpenSSL::Crypto)
