# The storage backends through the project's DB interface beside the store
# library's own API (on-disk) and a bare ordered map under the same lock
# (in-memory), on the same data in the same run.
quarnel_bench(db
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_bench.cc
  DEPS quarnel_db)
