# Tests of the transaction and block rules of quarnel_core.
if(TARGET quarnel_core)
  # The exchange records give the completion test the load client's real
  # payload; the target is declared later in the tree, which linking allows.
  quarnel_test(tx_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_test.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/tx_group_test.cc
    DEPS quarnel_core quarnel_secp256k1 quarnel_ed25519 quarnel_sm2
         quarnel_exchange_proto)
  quarnel_test(block_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/block_test.cc
    DEPS quarnel_core quarnel_secp256k1 quarnel_ed25519 quarnel_sm2)
endif()
quarnel_fuzz(tx
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_fuzz.cc
  DEPS quarnel_core quarnel_secp256k1 quarnel_ed25519 quarnel_sm2)
