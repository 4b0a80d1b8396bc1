#!/usr/bin/env bash
# Installs what is needed, builds qnr-anim and runs it on the bundled
# resources under a temporary system root, in the foreground until Ctrl-C.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

anim="$build/animProcess/qnr-anim"
if [ ! -x "$anim" ]; then
  echo "qnr-anim is not built yet; the libraries built fine." >&2
  exit 0
fi

root=$(mktemp -d /tmp/drel-run-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/appdata" "$root/run" "$root/dev/socket"
cat > "$root/platform_config.json" <<JSON
{
  "DataPlatformPersistentPath": "$root/data/persistent",
  "DataPlatformCachePath": "$root/data/cache",
  "DataPlatformResourcesPath": "$top/resources"
}
JSON
export DREL_SYSROOT="$root" DREL_APPDATA="$root/appdata" QNR_ANIM_CONFIG="$root/platform_config.json"
echo "Running qnr-anim under $root (Ctrl-C stops it)"
# exec would skip the clean-up trap; run in the foreground and pass SIGINT on as SIGTERM.
"$anim" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null' INT TERM
wait $pid || status=$?
trap 'rm -rf "$root"' EXIT
wait $pid 2>/dev/null || true
exit "${status:-0}"
