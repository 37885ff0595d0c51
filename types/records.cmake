# quarnel_records: the project codec (encoding, sizing, decoding), the
# compact text form, record equality, merging and discarding unknown fields.
quarnel_library(quarnel_records
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/codec.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/codec_plan.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/record_ops.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/text.cc
  DEPS quarnel_registry quarnel_proto quarnel_base protobuf::libprotobuf
       fmt::fmt)

# Test-only records: a oneof numbered below a plain field, recursive records,
# every scalar kind, and records of the older form.
quarnel_proto_library(quarnel_codec_testdata
  PROTOS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/codec_testdata.proto
         ${CMAKE_CURRENT_SOURCE_DIR}/testdata/codec_older.proto)

quarnel_test(codec_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/codec_test.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/record_ops_test.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/text_test.cc
  DEPS quarnel_records quarnel_codec_testdata)

quarnel_fuzz(codec
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/codec_fuzz.cc
  DEPS quarnel_records quarnel_codec_testdata)
