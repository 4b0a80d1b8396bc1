#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a while.
#   bash scripts/fuzz.sh [seconds per fuzzer, default 60] [name pattern, default all]
# Each run starts from the fuzzer's kept inputs; new crash inputs land in
# build-fuzz/artifacts/<fuzzer>/ (copy them into the kept folder as regressions).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
seconds=${1:-60}
pattern=${2:-.}

build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREL_FUZZ=ON \
      -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=OFF >/dev/null

names=()
while IFS='=' read -r name program seeds; do
  [ -n "$name" ] || continue
  [[ "$name" =~ $pattern ]] && names+=("$name")
done < "$build/fuzzers.txt"
[ ${#names[@]} -gt 0 ] || { echo "no fuzzer matches '$pattern'"; exit 1; }
cmake --build "$build" -j "${DREL_JOBS:-$(nproc)}" --target "${names[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
while IFS='=' read -r name program seeds; do
  [[ " ${names[*]} " == *" $name "* ]] || continue
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  echo "== $name for ${seconds}s"
  inputs=("$corpus")
  [ -n "$seeds" ] && [ -d "$seeds" ] && inputs+=("$seeds")
  if ! "$program" -max_total_time="$seconds" -artifact_prefix="$artifacts/" -print_final_stats=1 \
        "${inputs[@]}" 2>"$build/$name.log"; then
    echo "   FAILED: see $build/$name.log and $artifacts/"
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$build/$name.log" | tail -2 | sed 's/^/   /'
  fi
done < "$build/fuzzers.txt"
exit $status
