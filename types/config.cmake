# quarnel_config: configuration object, built-in text, forks, multi-version
# values, the core's error values and process-wide tables.
quarnel_library(quarnel_config
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/types.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/time.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/fork.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_value.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_text.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_mver.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/cfgstring.cc
  DEPS quarnel_base quarnel_log quarnel_chaincfg fmt::fmt
    protobuf::libprotobuf tomlplusplus::tomlplusplus
    nlohmann_json::nlohmann_json Threads::Threads)

quarnel_test(config_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/errors_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/types_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/fork_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_value_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_text_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_mver_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/config_test.cc
  DEPS quarnel_config)

# Executor-init callbacks run once per process: checked in a process of its
# own, where no configuration was built before.
quarnel_test(config_once_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_once_test.cc
  DEPS quarnel_config)

if(TARGET quarnel_proto)
  quarnel_test(systemlog_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/systemlog_test.cc
    DEPS quarnel_config quarnel_proto)
endif()

# The built-in text's addresses are checked with the address component.
if(EXISTS ${CMAKE_SOURCE_DIR}/common/address/CMakeLists.txt)
  quarnel_test(cfgstring_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cfgstring_test.cc
    DEPS quarnel_config quarnel_address)
endif()

quarnel_fuzz(config_text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_text_fuzz.cc
  DEPS quarnel_config)
