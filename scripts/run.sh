#!/usr/bin/env bash
# Builds the recorder, prepares a sandbox root under the build tree and runs it there under
# board-sim, the board around it: board steps are typed on the terminal (acc off, gsensor
# spike z 400, gps fix 37.56 126.98 35.9, thermtop 394, end, ...). Ctrl-C ends it. Extra
# arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXMORA_BUILD:-$here/build}
"$here/scripts/setup.sh"
root=${VEXMORA_ROOT:-$build/root}
"$here/scripts/prepare-root.sh" "$root"
export VEXMORA_ROOT=$root
export VEXMORA_IPC_KEY_BASE=${VEXMORA_IPC_KEY_BASE:-0}
echo "run: sandbox root $root; board steps on this terminal (acc off, gsensor spike z 400, end, ...)"
# The touch panel: a pty at dev/input/ts0. A root without settings yet gets the panel's own
# calibration, as the factory stores it, so that taps land where they are aimed.
factory=()
[ -e "$root/dev/vendor_storage.d/item6.bin" ] || factory=(--factory)
"$build/tools/touch-panel" --root "$root" "${factory[@]}" &
panel=$!
trap 'kill "$panel" 2>/dev/null || true; wait "$panel" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -L "$root/dev/input/ts0" ] && break; sleep 0.1; done
echo "run: tap with  echo 'tap X Y' > $root/run/touch  (screen X 0-479, Y 0-319;"
echo "run:   also 'press X Y', 'release', 'raw X Y P'); see the panel with  touch $root/run/snapshot"
status=0
"$build/tools/board-sim" --root "$root" --key-base "$VEXMORA_IPC_KEY_BASE" \
  --time-scale "${VEXMORA_TIME_SCALE:-1}" -- "$build/src/vexmora" "$@" || status=$?
exit "$status"
