# The log-structured backend through the project's DB interface beside
# RocksDB's own API on the same data in the same run.
quarnel_bench(gobadgerdb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gobadgerdb_bench.cc
  DEPS quarnel_db)
