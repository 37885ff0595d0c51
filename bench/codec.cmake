quarnel_bench(codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cc
  DEPS quarnel_codec quarnel_codec_testdata OpenSSL::Crypto)
