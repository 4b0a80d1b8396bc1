#!/usr/bin/env bash
# Runs a command while the machine is kept busy, the way a shared CI machine
# is: <factor> busy loops per core (4 by default) spin at normal priority
# beside it and are ended when the command ends, however it ends.
#
#   bash scripts/busy-load.sh [-f factor] command [args...]
#
# Example, the whole suite three times in a row under load:
#   bash scripts/busy-load.sh bash -c 'for i in 1 2 3; do
#     (cd build-asan && ctest -j"$(nproc)" --timeout 300) || exit 1; done'
set -euo pipefail

factor=4
if [ "${1:-}" = "-f" ]; then
  factor=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [-f factor] command [args...]" >&2
  exit 2
fi

loops=$(( factor * $(nproc) ))
pids=()
stop_loops() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$loops"); do
  # A shell that never waits: one full core's worth of demand each.
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "busy-load: $loops busy loops on $(nproc) cores" >&2

status=0
"$@" || status=$?
exit "$status"
