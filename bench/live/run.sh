#!/bin/bash
# The live figure of the animation loop: the built qnr-anim under the engine's
# load beside a bare loop, in the same run.
#   bench/live/run.sh [build directory, default build-release] [seconds, default 120]
# The build directory is configured as a Release build with tests and
# benchmarks when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
seconds=${2:-120}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDREL_BUILD_TESTS=ON -DDREL_BUILD_BENCH=ON
fi
cmake --build "$build" -j2 --target anim_live
"$build/bench/live/anim_live" "$seconds"
