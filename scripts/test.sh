#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

build="$top/build-asan"
jobs=${DREL_JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDREL_SANITIZE=ON \
      -DDREL_BUILD_TESTS=ON -DDREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The tests-off configuration a packager uses must build as well: nothing
# outside a test may need a test-only target.
cmake -S "$top" -B "$top/build-notests" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=ON >/dev/null
cmake --build "$top/build-notests" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
