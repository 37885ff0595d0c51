# Get and Set round trips through the SSDB backend beside a bare socket
# client sending the same request bytes, against the same in-process test
# server, in the same run.
quarnel_bench(ssdb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssdb_bench.cc
          ${CMAKE_SOURCE_DIR}/common/db/ssdb_test_server.cc
  DEPS quarnel_db)
