# Balance moves through the account ledger beside the bare store reads and
# encoded writes they make, on the in-memory store.
quarnel_bench(account
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_bench.cc
  DEPS quarnel_account)
