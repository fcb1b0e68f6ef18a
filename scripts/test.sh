#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXMORA_BUILD:-$here/build}
"$here/scripts/setup.sh"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
