#!/bin/bash
# The main loop's tick with the microphones fed and both wake-word
# recognizers listening, an older build beside this one in the same run: two
# anim_live --mics at once, one on the older commit's qnr-anim and resource
# tree, one on this tree's.
#   bench/live/compare.sh [older commit, default 74d991d] [seconds, default 120] [build directory, default build-release]
# The build directory is configured as a Release build with tests and
# benchmarks when it does not exist yet. The older qnr-anim is built
# (Release, tests off) in a worktree of that commit made under the build
# directory and removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
old=${1:-74d991d}
seconds=${2:-120}
build=${3:-build-release}
jobs=${JOBS:-3}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_DIR=${CCACHE_DIR:-/work/.ccache} CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDREL_BUILD_TESTS=ON -DDREL_BUILD_BENCH=ON "${launcher[@]}"
fi
cmake --build "$build" -j "$jobs" --target anim_live

oldHash=$(git rev-parse --short "$old^{commit}")
# The build directory as a child of the sources, as in every tree here, so
# that the compiler cache serves it.
src=$repo/$build/old-$oldHash
oldBuild=$src/build-release
git worktree remove --force "$src" 2>/dev/null || { rm -rf "$src"; git worktree prune; }
git worktree add --detach "$src" "$oldHash" >/dev/null
trap 'git -C "$repo" worktree remove --force "$src"' EXIT
cmake -S "$src" -B "$oldBuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$oldBuild" -j "$jobs" --target qnr-anim qnr_anim_resources

out=$(mktemp -d)
"$build/bench/live/anim_live" --mics "$seconds" "$oldBuild/animProcess/qnr-anim" "$oldBuild/resourceTree" \
  >"$out/old.txt" 2>&1 &
oldRun=$!
"$build/bench/live/anim_live" --mics "$seconds" "$build/animProcess/qnr-anim" "$build/resourceTree" \
  >"$out/new.txt" 2>&1 &
newRun=$!
status=0
wait "$oldRun" || status=1
wait "$newRun" || status=1

echo "== $oldHash (older build)"
cat "$out/old.txt"
echo "== $(git describe --always --dirty) (this build)"
cat "$out/new.txt"
rm -rf "$out"
exit "$status"
