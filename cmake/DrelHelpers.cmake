set(DREL_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/DrelListTestSuites.cmake)
# A CTest test starts its binary once for at most this many cases of one
# suite; each case keeps the time-out it would have alone.
set(DREL_CASES_PER_TEST_RUN 8)
set(DREL_SECONDS_PER_TEST_CASE 120)
# Suites (<binary>.<suite>) whose cases still need a process each: a case
# there depends on state that an earlier case of the same process changed.
# TtsProcess compares with speech the test process makes itself, and the
# speech library's state carries over from the earlier cases' speech.
set(DREL_SUITES_ONE_CASE_PER_RUN tts_process_test.TtsProcess)
# Suites whose cases take tens of seconds each, most of them driving the
# built programs in real time: every case is a test of its own, and these
# start before the others, so that they run side by side instead of ending
# the run one after another.
set(DREL_SUITES_OF_LONG_CASES
  wake_word_rooms_process_test.Rooms/WakeWordRoomsProcess
  rescue_process_test.RescueUpdate
  quenorCrashReports_programs_test.Crashes/ProgramCrashTest
  cloud_mic_process_test.CloudMicProcess
  anim_alexa_wake_word_process_test.AlexaWakeWordProcess
  anim_alexa_playback_test.AlexaPlaybackRecognizerComponentTest
  anim_alexa_effects_process_test.AlexaEffectsProcess
  anim_mic_data_alexa_state_test.MicDataAlexaState
  rescue_process_test.RescueProcess)

# Options for the test binaries' own sources only (not the libraries they
# test, nor their test-support libraries): the sanitizer run of the tests
# builds them without optimisation, in half the time.
set(DREL_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test binaries' own sources")

# drel_test_binary_options(<target>)
# What every test binary is built with and links, the same for all of them so
# that their sources can share drel_test_headers' precompiled header, which
# serves only sources built like it. -pthread because some of the libraries
# a test links ask for it.
function(drel_test_binary_options target)
  target_link_libraries(${target} PRIVATE drelutil_testing GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${target} PRIVATE -pthread ${DREL_TEST_COMPILE_OPTIONS})
endfunction()

# drel_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary. Its cases are listed once it is linked, and each
# suite becomes a CTest test <name>.<suite> (a large suite several, of up to
# eight cases each) that runs the suite's cases in one process; the output
# names every failing case. Run one case with the binary's --gtest_filter.
function(drel_add_test name)
  if(NOT DREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  drel_test_binary_options(${name})
  target_precompile_headers(${name} REUSE_FROM drel_test_headers)
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_TARGET=${name} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CASES_PER_RUN=${DREL_CASES_PER_TEST_RUN}
            -D SECONDS_PER_CASE=${DREL_SECONDS_PER_TEST_CASE} "-D ONE_CASE_PER_RUN=${DREL_SUITES_ONE_CASE_PER_RUN}"
            "-D LONG_CASES=${DREL_SUITES_OF_LONG_CASES}"
            -D OUT_FILE=${suites} -P ${DREL_LIST_TEST_SUITES}
    BYPRODUCTS ${suites}
    VERBATIM)
  # CTest reads the list; a binary not built yet shows as one failing test.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# drel_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program. With the tests, a CTest test runs it once
# briefly, every benchmark twice: it must end, exit 0 and report no error,
# so that a bench that hangs, crashes at exit or breaks on its second run is
# noticed before someone needs its figures. Floors are not judged there
# (DREL_BENCH_BRIEF, bench/briefRun.h): no test depends on the clock.
function(drel_add_bench name)
  if(NOT DREL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  if(DREL_BUILD_TESTS)
    add_test(NAME ${name}.brief
             COMMAND ${name} --benchmark_min_time=0.01 --benchmark_repetitions=2
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Started among the first: under the sanitizers a brief run takes tens
    # of seconds of processor time.
    set_tests_properties(${name}.brief PROPERTIES TIMEOUT 300 LABELS bench ENVIRONMENT DREL_BENCH_BRIEF=1
                         FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" COST 20)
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
