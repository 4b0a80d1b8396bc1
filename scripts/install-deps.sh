#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo use.
# Idempotent and quiet when everything is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libev-dev
  liblttng-ust-dev lttng-tools
  babeltrace2
  flatbuffers-compiler libflatbuffers-dev
  android-liblog-dev
  libsqlite3-dev libcurl4-openssl-dev lame
  libasound2-dev
  clang libclang-rt-14-dev lld
  libkissfft-dev libaubio-dev libfftw3-dev
  libspeexdsp-dev
  libmpg123-dev
  lldb
  libsodium-dev
  libcivetweb-dev
  libespeak-ng-dev espeak-ng-data
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libgif-dev python3-pil
  libglib2.0-dev libglib2.0-dev-bin
  dbus-daemon python3-dbus python3-gi
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
