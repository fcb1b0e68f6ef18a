#!/usr/bin/env bash
# Lays out a sandbox root for the recorder: the card folder, the board's attribute files
# with their defaults, the device stand-ins, resources, the sound fixture and run/.
# Existing files are kept, so a root can be prepared again between runs.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
root=$1
mkdir -p "$root"
root=$(cd "$root" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXMORA_BUILD:-$here/build}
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

# Sound: ALSA reads only this configuration (the program points ALSA_CONFIG_PATH at it).
# The device names the program opens ("default", "hw:N,0", the control of card "default")
# all lead to the fixture plugins built in tools/alsa-fixture: a paced PCM that reads
# etc/capture.wav and appends to run/sound/playback.wav, and a control whose "Playback"
# value lands in run/sound/volume.
fixture=$build/tools/alsa-fixture
mkdir -p "$root/vexmora/lib/alsa" "$root/run/sound"
for so in libasound_module_pcm_vexmora.so libasound_module_ctl_vexmora.so; do
  [ -f "$fixture/$so" ] && cp -f "$fixture/$so" "$root/vexmora/lib/alsa/$so"
done
if [ ! -e "$root/etc/capture.wav" ] && [ -x "$build/tools/make-wav" ]; then
  "$build/tools/make-wav" "$root/etc/capture.wav" 16000 1 10 tone
fi
if [ ! -e "$root/etc/asound.conf" ]; then
  cat > "$root/etc/asound.conf" <<CONF
pcm_type.vexmora { lib "$root/vexmora/lib/alsa/libasound_module_pcm_vexmora.so" }
ctl_type.vexmora { lib "$root/vexmora/lib/alsa/libasound_module_ctl_vexmora.so" }
pcm.!default {
  type vexmora
  infile "$root/etc/capture.wav"
  outfile "$root/run/sound/playback.wav"
  loop true
}
pcm.!hw {
  @args [ CARD DEV SUBDEV ]
  @args.CARD { type string default "0" }
  @args.DEV { type integer default 0 }
  @args.SUBDEV { type integer default -1 }
  type vexmora
  infile "$root/etc/capture.wav"
  outfile "$root/run/sound/playback.wav"
  loop true
}
ctl.!default { type vexmora file "$root/run/sound/volume" }
ctl.!hw {
  @args [ CARD ]
  @args.CARD { type string default "0" }
  type vexmora
  file "$root/run/sound/volume"
}
CONF
fi
