#!/usr/bin/env bash
# Installs what is needed, builds qnr-rescue and the fake phone, and runs one
# first-time pairing under a temporary system root: the face is an SPI device
# that is a regular file, the robot is named, and a development robot's test
# PIN is in place. A private message bus carries the fake connman with two
# networks; once paired the phone scans and joins one. The phone prints each
# step; the face frames are saved as PNGs whose names it prints (in
# build/rescue-faces, or DREL_FACE_FOLDER).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDREL_BUILD_TESTS=OFF -DDREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${DREL_JOBS:-$(nproc)}" --target qnr-rescue qnr-fakephone
faces=${DREL_FACE_FOLDER:-$build/rescue-faces}
rm -rf "$faces"

root=$(mktemp -d /tmp/drel-rescue-XXXXXX)
trap 'rm -rf "$root"' EXIT
pin=418093
# The face: two backlights, the GPIO chip and its two lines, the SPI device.
mkdir -p "$root/sys/class/leds/face-backlight-left" "$root/sys/class/leds/face-backlight-right" \
         "$root/sys/devices/platform/soc/1000000.pinctrl/gpio/gpiochip0" "$root/sys/module/spidev/parameters" \
         "$root/sys/class/gpio/gpio1110" "$root/sys/class/gpio/gpio1055" "$root/dev" "$root/proc" \
         "$root/factory" "$root/data/property" "$root/appdata"
: > "$root/sys/class/leds/face-backlight-left/brightness"
: > "$root/sys/class/leds/face-backlight-right/brightness"
echo 1000 > "$root/sys/devices/platform/soc/1000000.pinctrl/gpio/gpiochip0/base"
echo 4096 > "$root/sys/module/spidev/parameters/bufsiz"
for line in gpio1110 gpio1055; do : > "$root/sys/class/gpio/$line/direction"; : > "$root/sys/class/gpio/$line/value"; done
: > "$root/dev/spidev1.0"
# The robot's name, and the test PIN of a development robot.
printf 'Robo-A1B2' > "$root/data/property/drel.robot.name"
printf '%s' "$pin" > "$root/factory/ble_pairing_pin"
echo "console=ttyMSM0 drel.dev" > "$root/proc/cmdline"
export DREL_SYSROOT="$root" DREL_APPDATA="$root/appdata"

# The private bus and the fake connman: "Home" and "Cafe" nearby.
dbus-daemon --nofork --print-address --config-file="$top/platform/fakeConnman/bus.conf" \
            --address="unix:dir=$root" >"$root/bus-address" 2>"$root/bus.log" &
bus=$!
cat > "$root/connman.json" <<'SCENARIO'
{"services": [
  {"path": "/net/connman/service/wifi_0123456789ab_486f6d65_managed_psk", "passphrase": "home-pass-4711",
   "properties": {"Name": "Home", "Type": "wifi", "Ethernet": {"Interface": "wlan0"}, "State": "idle",
                  "Strength": 80, "Security": ["psk"], "Favorite": true}},
  {"path": "/net/connman/service/wifi_0123456789ab_43616665_managed_psk", "passphrase": "cafe-pass-0815",
   "properties": {"Name": "Cafe", "Type": "wifi", "Ethernet": {"Interface": "wlan0"}, "State": "idle",
                  "Strength": 40, "Security": ["psk"]}}]}
SCENARIO
for _ in $(seq 100); do [ -s "$root/bus-address" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$root/bus-address")
/usr/bin/python3 "$top/platform/fakeConnman/fakeConnman.py" "$root/connman.json" "$root/connman.jsonl" \
  >"$root/connman.out" 2>"$root/connman.log" &
connman=$!
trap 'kill -TERM "$connman" "$bus" 2>/dev/null || true; wait "$connman" "$bus" 2>/dev/null || true; rm -rf "$root"' EXIT
for _ in $(seq 200); do grep -q serving "$root/connman.out" 2>/dev/null && break; sleep 0.05; done

cat > "$root/phone.script" <<SCRIPT
wait-robot 10000
connect 1
pair $pin
wifi-scan
wifi-join 486f6d65 home-pass-4711
disconnect
sleep 200
frames $root/dev/spidev1.0 $faces
SCRIPT

echo "Running qnr-rescue under $root; its log is $root/rescue.log"
"$build/platform/fakePhone/qnr-fakephone" "$root/phone.script" &
phone=$!
sleep 0.2  # the phone listens on the BLE daemon's socket before qnr-rescue looks for it
"$build/varorarurur/daemon/qnr-rescue" -t 10 -c 4464 >"$root/rescue.out" 2>"$root/rescue.log" &
rescue=$!
status=0
wait "$phone" || status=$?
kill -TERM "$rescue" 2>/dev/null || true
wait "$rescue" || true
cat "$root/rescue.out"
exit "$status"
