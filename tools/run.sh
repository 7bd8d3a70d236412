#!/usr/bin/env bash
# Builds the engine (Release with link-time and profile-guided optimisation,
# see tools/build-release.sh; the fastest processor setting of this machine,
# chosen by cmake/cpu_arch.cmake, unless ARCH=<setting> is given; JOBS=<n> build
# jobs, all cores by default) and starts it, ready for UCI input on stdin.
# Standard output is the engine's alone: what this script and the build say
# goes to the error stream, starting with the processor setting and, where a
# wider one was passed over or the description named no processor, why.
#
# The choice step can be tried on any processor description:
#   TORVANE_CPUINFO=<file>  read that file instead of /proc/cpuinfo
#   TORVANE_DRY_RUN=1       print the setting (and why) and stop, before any
#                           package is installed or anything is built
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TORVANE_BUILD_DIR:-$root/build/release}
dry=${TORVANE_DRY_RUN:-0}
cpuinfo=${TORVANE_CPUINFO:-/proc/cpuinfo}
if [ "$dry" != 1 ]; then
  "$root/tools/ensure-deps.sh" >&2
fi
# The setting is always named, so that a folder configured before follows this
# machine's default too (CMake keeps the setting it was first given).
if [ -n "${ARCH:-}" ]; then
  arch=$ARCH
  echo "run.sh: processor setting $arch (given by ARCH)" >&2
elif [ -z "${TORVANE_CPUINFO:-}" ] && [ ! -r /proc/cpuinfo ]; then
  arch=x86-64
  echo "run.sh: processor setting $arch: there is no readable /proc/cpuinfo, so the portable setting was taken" >&2
else
  # The script prints the setting and, on a second line, the reason. Both are
  # read whole: a reader that stops after the first line (| head -n 1) would
  # end the script with SIGPIPE under pipefail whenever there is a reason.
  if ! choice=$(cmake -DCPUINFO="$cpuinfo" -P "$root/cmake/cpu_arch.cmake"); then
    echo "run.sh: no processor setting could be chosen from $cpuinfo; name one with ARCH=<setting>" >&2
    exit 1
  fi
  arch=${choice%%$'\n'*}
  reason=${choice#"$arch"}
  reason=${reason#$'\n'}
  echo "run.sh: processor setting $arch, chosen from $cpuinfo${reason:+: $reason}" >&2
fi
if [ "$dry" = 1 ]; then
  exit 0
fi
mkdir -p "$(dirname "$dir")"
"$root/tools/build-release.sh" "$dir" "${JOBS:-$(nproc)}" -DARCH="$arch" -- torvane
cd "$dir"
exec ./torvane "$@"
