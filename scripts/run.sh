#!/usr/bin/env bash
# Builds the recorder, prepares a sandbox root under the build tree and runs it there.
# Ctrl-C ends it. Extra arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXMORA_BUILD:-$here/build}
"$here/scripts/setup.sh"
root=${VEXMORA_ROOT:-$build/root}
"$here/scripts/prepare-root.sh" "$root"
export VEXMORA_ROOT=$root
export VEXMORA_IPC_KEY_BASE=${VEXMORA_IPC_KEY_BASE:-0}
echo "run: sandbox root $root"
exec "$build/src/vexmora" "$@"
