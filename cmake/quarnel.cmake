# quarnel_library(name SOURCES ... DEPS ...)
#
# Makes static library <name>_lib and an interface target <name> that links it
# as a whole archive, so that start-up steps registered from any of its
# sources are never dropped by the linker. Other targets link <name>.
function(quarnel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name}_lib STATIC ${ARG_SOURCES})
  target_link_libraries(${name}_lib PUBLIC ${ARG_DEPS})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_lib>" ${ARG_DEPS})
endfunction()

# quarnel_test(name [CONCURRENT] SOURCES ... DEPS ...)
#
# A GoogleTest binary run by CTest. Its main runs the process start-up first.
# CONCURRENT marks a test that shares data between threads: it gets the
# label "concurrency", which scripts/test runs under ThreadSanitizer.
function(quarnel_test name)
  cmake_parse_arguments(ARG "CONCURRENT" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quarnel_test_main
    GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(ARG_CONCURRENT)
    set_tests_properties(${name} PROPERTIES LABELS concurrency)
  endif()
endfunction()

# quarnel_fuzz(name SOURCES ... DEPS ...)
#
# A libFuzzer target fuzz_<name>, built only with -DQUARNEL_FUZZ=ON (clang),
# placed in <build>/fuzz/ and run briefly by scripts/test with the corpus
# folder fuzz/corpus/fuzz_<name>/. `ninja fuzz_all` builds every target.
function(quarnel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QUARNEL_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  set_target_properties(fuzz_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all fuzz_${name})
  file(MAKE_DIRECTORY ${CMAKE_SOURCE_DIR}/fuzz/corpus/fuzz_${name})
endfunction()

# quarnel_bench(name SOURCES ... DEPS ...)
#
# A Google Benchmark program bench_<name> in <build>/bench/.
function(quarnel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QUARNEL_BENCH)
    return()
  endif()
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} quarnel_bench_main
    benchmark::benchmark ${QUARNEL_ALLOCATOR})
  set_target_properties(bench_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
