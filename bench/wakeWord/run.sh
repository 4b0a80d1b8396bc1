#!/bin/bash
# The wake word across rooms, voices and directions, and the false triggers
# over unrelated speech in each room (bench/wakeWord/wakeWordGrid.cpp).
#   bench/wakeWord/run.sh [build directory, default build-release] [--quick]
# The build directory is configured as a Release build with benchmarks when
# it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
shift || true
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDREL_BUILD_TESTS=ON -DDREL_BUILD_BENCH=ON
fi
cmake --build "$build" -j3 --target wake_word_grid
"$build/bench/wakeWord/wake_word_grid" "$@"
