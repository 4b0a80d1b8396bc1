#!/usr/bin/env bash
# Installs what is needed, builds qnr-anim and runs it on the bundled
# resources (assembled by the build from resources/) under a temporary
# system root, in the foreground until Ctrl-C. The voice assistant talks to
# the stand-in voice service, started beside it on loopback; a sign-in code
# shown on the face is linked with
#   curl -d '{"code":"CODE"}' http://127.0.0.1:PORT/control/link
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${DREL_JOBS:-$(nproc)}" --target qnr-anim fakeVoiceService

root=$(mktemp -d /tmp/drel-run-XXXXXX)
trap 'rm -rf "$root"' EXIT
# The root, its voice service and the environment qnr-anim reads.
. "$top/scripts/run-root.sh"
trap 'run_root_stop_service; rm -rf "$root"' EXIT
prepare_run_root "$root" "$build/resourceTree" "$build/voiceSdk/fakeVoiceService"
port=$voice_service_port
echo "Running qnr-anim under $root (Ctrl-C stops it); voice service on 127.0.0.1:$port"

# qnr-anim stops in order on SIGTERM. Ctrl-C reaches this script (a
# background job of a script ignores SIGINT), which passes it on as SIGTERM
# and then waits for the real exit status.
"$build/animProcess/qnr-anim" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
status=0
while true; do
  if wait "$pid"; then status=0; else status=$?; fi
  # wait returns early (above 128) when a trapped signal arrives.
  kill -0 "$pid" 2>/dev/null || break
done
exit "$status"
