#!/usr/bin/env bash
# Builds the engine (Release; the widest processor setting of this machine unless
# ARCH=<setting> is given) and starts it, ready for UCI input on stdin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TORVANE_BUILD_DIR:-$root/build/release}
"$root/tools/ensure-deps.sh"
mkdir -p "$(dirname "$dir")"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release ${ARCH:+-DARCH=$ARCH} >"$dir.configure.log" 2>&1 ||
  { cat "$dir.configure.log" >&2; exit 1; }
cmake --build "$dir" -j "$(nproc)" --target torvane >"$dir.build.log" 2>&1 ||
  { tail -n 60 "$dir.build.log" >&2; exit 1; }
cd "$dir"
exec ./torvane "$@"
