# The stand-ins for the programs qnr-rescue starts, for the tests and the run
# script: each lives at its fixed path under DREL_SYSROOT, reads what it
# should do from "<root>/stand-ins/<name>.conf" and records what it did there.
# Shared by the stand-ins: reads KEY=VALUE from <root>/stand-ins/NAME.conf
# without running it.
STANDINS="$DREL_SYSROOT/stand-ins"
mkdir -p "$STANDINS"
conf() {
  [ -f "$STANDINS/$1.conf" ] || { printf '%s' "$3"; return; }
  value=$(sed -n "s/^$2=//p" "$STANDINS/$1.conf" | tail -n 1)
  if grep -q "^$2=" "$STANDINS/$1.conf"; then printf '%s' "$value"; else printf '%s' "$3"; fi
}
