# The system root that scripts/run.sh runs qnr-anim in, shared with the test
# that checks it (animProcess/alexa/test/alexaRunRootProcessTest.cpp).
# Sourced, not run:
#   . scripts/run-root.sh
#   prepare_run_root ROOT RESOURCE_TREE VOICE_SERVICE_BINARY
# fills the empty folder ROOT, starts the stand-in voice service on a free
# loopback port (its log is ROOT/voiceService.log) and exports
# DREL_SYSROOT, DREL_APPDATA and QNR_ANIM_CONFIG for qnr-anim. It sets
# voice_service_pid and voice_service_port; the caller stops the service.
# On failure it says why on standard error, stops the service and returns 1.

# The OS build the root reports: four numbers joined by '.', as the robot's
# /etc/os-version holds it. The voice client takes its firmware number from it.
run_root_os_version=1.8.0.6038

prepare_run_root() {
  local root=$1 tree=$2 service_binary=$3
  voice_service_pid=""
  voice_service_port=""
  mkdir -p "$root/appdata" "$root/run" "$root/dev/socket" "$root/etc" || return 1
  printf '%s\n' "$run_root_os_version" >"$root/etc/os-version" || return 1

  # The system facts come from fixed paths under the root: it gets the
  # machine's own memory figures and, where the machine has one, its thermal
  # zone in the place where the robot has it.
  mkdir -p "$root/proc" || return 1
  ln -s /proc/meminfo "$root/proc/meminfo" || return 1
  local thermal=/sys/devices/virtual/thermal/thermal_zone3/temp candidate
  for candidate in "$thermal" /sys/class/thermal/thermal_zone*/temp; do
    if [ -r "$candidate" ]; then
      mkdir -p "$root$(dirname "$thermal")"
      ln -s "$candidate" "$root$thermal"
      break
    fi
  done

  # The stand-in voice service on a free loopback port; the run's resources
  # are the bundled ones with the assistant's configuration naming that port.
  "$service_binary" --port 0 >"$root/voiceService.log" 2>&1 &
  voice_service_pid=$!
  local _
  for _ in $(seq 100); do
    voice_service_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$root/voiceService.log")
    [ -n "$voice_service_port" ] && break
    kill -0 "$voice_service_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$voice_service_port" ]; then
    echo "fakeVoiceService did not start:" >&2
    cat "$root/voiceService.log" >&2
    run_root_stop_service
    return 1
  fi
  if ! cp -r "$tree" "$root/resources" ||
     ! sed "s/127\.0\.0\.1:[0-9]*/127.0.0.1:$voice_service_port/g" "$tree/config/alexa.json" \
       >"$root/resources/config/alexa.json"; then
    echo "cannot copy the resources from $tree" >&2
    run_root_stop_service
    return 1
  fi

  cat >"$root/platform_config.json" <<JSON || return 1
{
  "DataPlatformPersistentPath": "$root/data/persistent",
  "DataPlatformCachePath": "$root/data/cache",
  "DataPlatformResourcesPath": "$root/resources"
}
JSON
  export DREL_SYSROOT="$root" DREL_APPDATA="$root/appdata" QNR_ANIM_CONFIG="$root/platform_config.json"
}

# Stops the voice service that prepare_run_root started, if it still runs.
run_root_stop_service() {
  if [ -n "${voice_service_pid:-}" ]; then
    kill -TERM "$voice_service_pid" 2>/dev/null || true
    wait "$voice_service_pid" 2>/dev/null || true
    voice_service_pid=""
  fi
}
