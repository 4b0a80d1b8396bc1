# Run after a GoogleTest binary is linked (cmake -P):
#   -D TEST_TARGET=<name> -D TEST_EXECUTABLE=<path> -D TEST_WORKING_DIR=<dir>
#   -D CASES_PER_RUN=<n> -D SECONDS_PER_CASE=<s> -D OUT_FILE=<file>
#   -D ONE_CASE_PER_RUN=<binary>.<suite>;... -D LONG_CASES=<binary>.<suite>;...
# Lists the binary's test cases and writes the CTest tests that run them:
# one per suite, or several for a suite of more than CASES_PER_RUN cases,
# each starting the binary once for its cases. Starting a sanitizer binary
# costs far more than most cases; the cases of a suite already share their
# fixture's set-up. GoogleTest's output names each failing case. The cases
# of a suite in LONG_CASES are tests of their own, which CTest starts first.
cmake_minimum_required(VERSION 3.22)
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests --gtest_also_run_disabled_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listingErrors
  RESULT_VARIABLE listed
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  file(REMOVE "${OUT_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}${listingErrors}")
endif()

# Suite lines end in "." and start in the first column; case lines are
# indented. Either may carry a "  # GetParam() = ..." comment.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite})
  elseif(line MATCHES "^  +([^ ]+)$" AND DEFINED suite)
    list(APPEND cases_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

function(bracket text outVar)
  set(${outVar} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

set(script "# Written by DrelListTestSuites.cmake from ${TEST_TARGET}'s own list of cases.\n")
bracket("${TEST_EXECUTABLE}" exe)
bracket("${TEST_WORKING_DIR}" dir)
foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  # Runs of about the same size, none above CASES_PER_RUN.
  set(perRun ${CASES_PER_RUN})
  set(long FALSE)
  if("${TEST_TARGET}.${suite}" IN_LIST ONE_CASE_PER_RUN)
    set(perRun 1)
  endif()
  if("${TEST_TARGET}.${suite}" IN_LIST LONG_CASES)
    set(perRun 1)
    set(long TRUE)
  endif()
  math(EXPR runs "(${count} + ${perRun} - 1) / ${perRun}")
  set(first 0)
  foreach(run RANGE 1 ${runs})
    math(EXPR last "${count} * ${run} / ${runs}")
    math(EXPR length "${last} - ${first}")
    if(runs EQUAL 1)
      set(name "${TEST_TARGET}.${suite}")
      set(filter "${suite}.*")
    elseif(perRun EQUAL 1)
      list(GET cases_${suite} ${first} filter)
      set(name "${TEST_TARGET}.${filter}")
    else()
      set(name "${TEST_TARGET}.${suite}.${run}of${runs}")
      list(SUBLIST cases_${suite} ${first} ${length} chosen)
      string(REPLACE ";" ":" filter "${chosen}")
    endif()
    math(EXPR timeout "${SECONDS_PER_CASE} * ${length}")
    set(cost "")
    if(long)
      # A long case plays tens of seconds in real time before its waits
      # for the process begin.
      math(EXPR timeout "${SECONDS_PER_CASE} * 3")
      set(cost " COST 30")
    endif()
    bracket("${name}" quotedName)
    bracket("--gtest_filter=${filter}" quotedFilter)
    string(APPEND script
      "add_test(${quotedName} ${exe} ${quotedFilter} --gtest_also_run_disabled_tests)\n"
      "set_tests_properties(${quotedName} PROPERTIES WORKING_DIRECTORY ${dir} TIMEOUT ${timeout}${cost})\n")
    set(first ${last})
  endforeach()
endforeach()
file(WRITE "${OUT_FILE}.new" "${script}")
file(RENAME "${OUT_FILE}.new" "${OUT_FILE}")
