#!/usr/bin/env bash
# Builds the engine (Release with link-time and profile-guided optimisation,
# see tools/build-release.sh; the widest processor setting of this machine
# unless ARCH=<setting> is given; JOBS=<n> build jobs, all cores by default) and
# starts it, ready for UCI input on stdin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TORVANE_BUILD_DIR:-$root/build/release}
"$root/tools/ensure-deps.sh"
mkdir -p "$(dirname "$dir")"
"$root/tools/build-release.sh" "$dir" "${JOBS:-$(nproc)}" ${ARCH:+-DARCH=$ARCH} -- torvane
cd "$dir"
exec ./torvane "$@"
