#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test. The sanitizer build is
# optimised (-O1), so that a fault that shows only when the compiler keeps
# values in registers, reorders or reuses memory shows here too.
#
# It is built by clang and linked by lld: they take about half the time of
# gcc and ld here, and clang's sanitizers check more (a reference to a
# misaligned packed field, say). Line tables are enough for the sanitizers'
# reports. The test binaries' own sources, which no program runs, are built
# without optimisation, in half the time. The tests-off build below stays
# with the default compiler, so both compilers build every program on every
# run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

build="$top/build-asan"
jobs=${DREL_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
      -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld \
      -DDREL_TEST_COMPILE_OPTIONS=-O0 -DDREL_SANITIZE=ON -DDREL_BUILD_TESTS=ON -DDREL_BUILD_BENCH=ON >/dev/null

# The tests-off configuration a packager uses must build as well: nothing
# outside a test may need a test-only target (without tests and benchmarks
# those targets do not exist, and a program that links one fails to link).
# It builds only the programs and libraries, in Release, at the lowest
# priority from the start: it takes the processor time that the sanitizer
# build leaves while it waits on a link or a generator, and that the tests
# leave while they wait on their processes and sockets. Once the tests are
# done, what is left of it is built at normal priority.
notests="$top/build-notests"
cmake -S "$top" -B "$notests" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=OFF >/dev/null
# A process group of its own (to be stopped whole), in this session: a new
# session would get a scheduling group of its own, and with that an equal
# share of the processor whatever its nice value.
set -m
nice -n 19 cmake --build "$notests" -j "$jobs" >"$notests/build.log" 2>&1 &
notests_build=$!
set +m
# Stops the low-priority build (its own process group), however this ends.
stop_notests() { kill -TERM -- "-$notests_build" 2>/dev/null || true; wait "$notests_build" 2>/dev/null || true; }
trap stop_notests EXIT

cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Most tests spend their time waiting on the programs they drive, in real
# time: twice as many tests as cores keep the processor busy.
test_jobs=${DREL_TEST_JOBS:-$((2 * jobs))}
tests=0
(cd "$build" && ctest --output-on-failure -j "$test_jobs" --timeout 300) || tests=$?

stop_notests
notests_status=0
cmake --build "$notests" -j "$jobs" >>"$notests/build.log" 2>&1 || notests_status=$?
if [ "$notests_status" -ne 0 ]; then
  cat "$notests/build.log"
  echo "The tests-off build failed: a program or library needs a test-only target." >&2
fi
[ "$tests" -eq 0 ] && [ "$notests_status" -eq 0 ]
