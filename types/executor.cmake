# Tests of the executor names, executor types and the record-to-JSON
# conversion of quarnel_core.
if(TARGET quarnel_core)
  quarnel_proto_library(quarnel_executor_testdata
    PROTOS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/executor_testdata.proto
    DEPS quarnel_proto)

  set(executor_test_sources)
  foreach(name exec_name executor reflect create pbjson)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cc)
      list(APPEND executor_test_sources
           ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cc)
    endif()
  endforeach()
  quarnel_test(executor_test
    SOURCES ${executor_test_sources}
    DEPS quarnel_core quarnel_executor_testdata quarnel_secp256k1)
endif()

if(TARGET quarnel_core)
  quarnel_fuzz(executor
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/executor_fuzz.cc
    DEPS quarnel_core quarnel_executor_testdata)
endif()
