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
mkdir -p "$root/appdata" "$root/run" "$root/dev/socket"
# The system facts come from fixed paths under the root: it gets the
# machine's own memory figures and, where the machine has one, its thermal
# zone in the place where the robot has it.
mkdir -p "$root/proc"
ln -s /proc/meminfo "$root/proc/meminfo"
thermal=/sys/devices/virtual/thermal/thermal_zone3/temp
for candidate in "$thermal" /sys/class/thermal/thermal_zone*/temp; do
  if [ -r "$candidate" ]; then
    mkdir -p "$root$(dirname "$thermal")"
    ln -s "$candidate" "$root$thermal"
    break
  fi
done

# The stand-in voice service on a free loopback port; the run's resources
# are the bundled ones with the assistant's configuration naming that port.
"$build/voiceSdk/fakeVoiceService" --port 0 >"$root/voiceService.log" 2>&1 &
service=$!
trap 'kill -TERM "$service" 2>/dev/null || true; rm -rf "$root"' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$root/voiceService.log")
  [ -n "$port" ] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "fakeVoiceService did not start:" >&2
  cat "$root/voiceService.log" >&2
  exit 1
fi
cp -r "$build/resourceTree" "$root/resources"
sed "s/127\.0\.0\.1:[0-9]*/127.0.0.1:$port/g" "$build/resourceTree/config/alexa.json" \
  >"$root/resources/config/alexa.json"

cat > "$root/platform_config.json" <<JSON
{
  "DataPlatformPersistentPath": "$root/data/persistent",
  "DataPlatformCachePath": "$root/data/cache",
  "DataPlatformResourcesPath": "$root/resources"
}
JSON
export DREL_SYSROOT="$root" DREL_APPDATA="$root/appdata" QNR_ANIM_CONFIG="$root/platform_config.json"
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
