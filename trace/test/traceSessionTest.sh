#!/usr/bin/env bash
# Records a userspace trace of the probe program with a session daemon of its
# own and looks for the drel_fault_code record with its code and for the
# mirrored log record. Exit 77 means LTTng cannot trace on this machine.
#
# Root's session daemon would use the machine-wide /var/run/lttng; as root the
# daemon, the client and the probe therefore run as "nobody", whose daemon
# lives entirely under LTTNG_HOME in a temporary folder.
set -u
probe=${1:?usage: traceSessionTest.sh <probe program>}
skip() { echo "SKIP: $*"; exit 77; }

for tool in lttng lttng-sessiond babeltrace2; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d /tmp/drel-trace.XXXXXX) || skip "no temporary folder"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || skip "setpriv is missing, cannot leave root"
  chown 65534:65534 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
chmod 0755 "$work"
export LTTNG_HOME="$work" HOME="$work"
# The probe waits this long for the daemon at start (default 3 s, short on a busy machine).
export LTTNG_UST_REGISTER_TIMEOUT=20000

# The probe must run at all (a real failure), and as the tracing user (else
# this machine cannot host the test: a build tree that user cannot reach).
"$probe" 0 >/dev/null || { echo "FAIL: the probe program does not run"; exit 1; }
if [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" "$probe" 0 >/dev/null 2>&1; then
  rm -rf "$work"
  skip "the probe program cannot run as nobody (build tree not reachable)"
fi

daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$daemon_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

run() { "${as_user[@]}" "$@"; }

# Started directly (not through a function) so that $! is the daemon itself.
"${as_user[@]}" lttng-sessiond --no-kernel >"$work/sessiond.log" 2>&1 &
daemon_pid=$!

# Poll for the daemon with a generous deadline.
up=0
for _ in $(seq 300); do
  kill -0 "$daemon_pid" 2>/dev/null || break
  if run lttng --no-sessiond list >/dev/null 2>&1; then up=1; break; fi
  sleep 0.1
done
if [ "$up" -ne 1 ]; then
  cat "$work/sessiond.log"
  skip "lttng-sessiond cannot start a session daemon here"
fi

session="drel-trace-$$"
trace="$work/trace"
run lttng --no-sessiond create "$session" --output="$trace" >/dev/null 2>&1 \
  || skip "lttng cannot create a session here"
run lttng --no-sessiond enable-event --userspace --session="$session" drel_ust:drel_fault_code >/dev/null || exit 1
# Every level of the mirrored log, debug included (made only while recorded).
run lttng --no-sessiond enable-event --userspace --session="$session" --loglevel=TRACE_DEBUG 'drel_ust_log:*' >/dev/null || exit 1
run lttng --no-sessiond start "$session" >/dev/null || skip "lttng cannot start tracing here"

run "$probe" 917 || { echo "FAIL: the probe program failed"; exit 1; }

run lttng --no-sessiond stop "$session" >/dev/null || exit 1
run lttng --no-sessiond destroy "$session" >/dev/null || exit 1

records=$(babeltrace2 "$trace" 2>&1)
echo "$records"
status=0
if ! grep -E 'drel_ust:drel_fault_code: .*\{ code = 917 \}' <<<"$records" >/dev/null; then
  echo "FAIL: no drel_fault_code record with code 917"
  status=1
fi
if [ "$(grep -c 'drel_ust:drel_fault_code' <<<"$records")" -ne 1 ]; then
  echo "FAIL: expected exactly one drel_fault_code record"
  status=1
fi
if grep -q 'drel_ust:qnr_anim_loop_duration' <<<"$records"; then
  echo "FAIL: a record of an event the session did not enable"
  status=1
fi
if ! grep -E 'drel_ust_log:error: .*event = "TraceProbe.main.Mirrored", text = "fault code 917"' <<<"$records" >/dev/null; then
  echo "FAIL: no mirrored log record"
  status=1
fi
if ! grep -E 'drel_ust_log:debug: .*event = "TraceProbe.main.Debug", text = "debug 917"' <<<"$records" >/dev/null; then
  echo "FAIL: no mirrored debug record while the session records debug events"
  status=1
fi
exit $status
