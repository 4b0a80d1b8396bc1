# drel_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary; each test case becomes a CTest test.
function(drel_add_test name)
  if(NOT DREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} drelutil_testing GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()

# drel_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program. With the tests, a CTest test runs it once
# briefly, every benchmark twice: it must end, exit 0 and report no error
# (a missed floor included), so that a bench that hangs, crashes at exit or
# breaks on its second run is noticed before someone needs its figures.
function(drel_add_bench name)
  if(NOT DREL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  if(DREL_BUILD_TESTS)
    add_test(NAME ${name}.brief
             COMMAND ${name} --benchmark_min_time=0.05 --benchmark_repetitions=2
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}.brief PROPERTIES TIMEOUT 300 LABELS bench FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  endif()
endfunction()

# drel_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [SEEDS <folder>])
# A libFuzzer program, built only in the fuzz build (DREL_FUZZ, clang).
# SEEDS names the folder of kept inputs (crash regressions and seeds) that
# scripts/fuzz.sh starts from; the unit tests replay the same folder.
function(drel_add_fuzzer name)
  if(NOT DREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY DREL_FUZZERS "${name}=$<TARGET_FILE:${name}>=${ARG_SEEDS}")
endfunction()

# Writes the list of fuzzers (name=program=seeds per line) for scripts/fuzz.sh.
function(drel_write_fuzzer_list)
  if(NOT DREL_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY DREL_FUZZERS)
  string(REPLACE ";" "\n" lines "${fuzzers}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${lines}\n")
endfunction()
