#!/usr/bin/env bash
# Builds the engine (Release with link-time and profile-guided optimisation,
# see tools/build-release.sh; the fastest processor setting of this machine,
# chosen by cmake/cpu_arch.cmake, unless ARCH=<setting> is given; JOBS=<n> build
# jobs, all cores by default) and starts it, ready for UCI input on stdin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TORVANE_BUILD_DIR:-$root/build/release}
"$root/tools/ensure-deps.sh"
mkdir -p "$(dirname "$dir")"
# The setting is always named, so that a folder configured before follows this
# machine's default too (CMake keeps the setting it was first given).
arch=${ARCH:-}
if [ -z "$arch" ] && [ -r /proc/cpuinfo ]; then
  arch=$(cmake -DCPUINFO=/proc/cpuinfo -P "$root/cmake/cpu_arch.cmake" | head -n 1)
fi
"$root/tools/build-release.sh" "$dir" "${JOBS:-$(nproc)}" ${arch:+-DARCH=$arch} -- torvane
cd "$dir"
exec ./torvane "$@"
