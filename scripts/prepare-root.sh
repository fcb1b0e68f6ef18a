#!/usr/bin/env bash
# Lays out a sandbox root for the recorder: the card folder, the board's attribute files
# with their defaults, the device stand-ins, resources, the sound fixture and run/.
# Existing files are kept, so a root can be prepared again between runs.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
root=$1
mkdir -p "$root"
root=$(cd "$root" && pwd)
[ "$root" != "/" ] || { echo "prepare-root: refusing /" >&2; exit 2; }

# put FILE VALUE: writes a default unless the file exists already.
put() { mkdir -p "$(dirname "$root/$1")"; [ -e "$root/$1" ] || printf '%s\n' "$2" > "$root/$1"; }

mkdir -p "$root"/mnt/sdcard "$root"/tmp "$root"/run "$root"/proc \
         "$root"/vexmora/res "$root"/vexmora/etc "$root"/etc "$root"/dev/input \
         "$root"/dev/vendor_storage.d

# Board driver attributes.
drv=sys/bus/platform/drivers/vexmora/vexmora.21
put "$drv/ready" false
put "$drv/recovery" ""
put "$drv/gps" off
put "$drv/acc" 1
put "$drv/voltage" 12600
put "$drv/temperature" 40
put sys/rk816/shutdown 1
put sys/rk816/tshutdown 1
put sys/rk816/jack 0
put sys/class/backlight/backlight.19/brightness 7
for led in red green blue; do put "sys/class/leds/$led/brightness" 0; put "sys/class/leds/$led/trigger" none; done
put sys/power/state ""

# Device nodes: regular files that the board's device requests act on.
for n in watchdog rtc0 vendor_storage bma250 ttyS1 fb0 ion; do [ -e "$root/dev/$n" ] || : > "$root/dev/$n"; done

# Sound: only the fixture's configuration is ever read by ALSA.
put etc/asound.conf "# sound fixture (filled in by the build)"
