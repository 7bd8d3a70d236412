#!/usr/bin/env bash
# Builds the optimised engine (Release, link-time optimisation) in one build
# folder, with profile-guided optimisation: an instrumented engine is built
# there first and trained on short "bench" runs (classical and network
# evaluation), then the folder is built again with that profile. The profile
# changes only how the code is laid out and inlined, never what it computes:
# node counts stay the same.
#
# A profile is kept with a fingerprint of the sources and reused while they
# are unchanged, so a second run only builds what changed. When the compiler
# has no profile support, or the instrumented build or its training fails or
# overruns TORVANE_PGO_TIMEOUT seconds (default 300), the folder is built
# without a profile instead; TORVANE_NO_PGO=1 asks for that directly.
#
#   tools/build-release.sh <build dir> <jobs> [cmake arguments...] [-- targets...]
#
# Progress goes to <build dir>.pgo.log and one line to the error stream.
# Exits non-zero only when the final build fails.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
jobs=$2
shift 2
cmakeArgs=()
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmakeArgs+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
targets=("$@")

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
profile=$dir/pgo-profile
log=$dir.pgo.log
: >"$log"

configure() {  # the PGO phase, then extra cmake arguments
  local phase=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${cmakeArgs[@]}" \
        -DTORVANE_PGO="$phase" -DTORVANE_PGO_DIR="$profile" "$@" >>"$log" 2>&1
}

build() {  # targets
  local t=()
  for target in "$@"; do t+=(--target "$target"); done
  cmake --build "$dir" -j "$jobs" "${t[@]}" -- --no-print-directory >>"$log" 2>&1
}

# Everything the compiled code depends on: sources, build files, settings.
fingerprint() {
  {
    (cd "$root" && find board eval experience frontend nnue platform protocol search tablebases tools cmake \
         -type f \( -name '*.cpp' -o -name '*.h' -o -name 'CMakeLists.txt' -o -name '*.cmake' \) -print0 |
       sort -z | xargs -0 cat)
    cat "$root/CMakeLists.txt"
    printf '%s\n' "${cmakeArgs[@]}"
    g++ --version 2>/dev/null | head -n 1
  } | sha1sum | cut -d' ' -f1
}

# The training: the benchmark's positions with the classical and the network
# evaluation, deep enough to reach every common path and short enough to
# finish in seconds (the instrumented engine runs at about half speed).
train() {
  (cd "$dir" &&
     timeout "${TORVANE_PGO_TIMEOUT:-300}" ./torvane bench 16 1 12 default depth classical &&
     timeout "${TORVANE_PGO_TIMEOUT:-300}" ./torvane bench 16 1 10 default depth mixed) >>"$log" 2>&1
}

want=$(fingerprint)
phase=""
if [ "${TORVANE_NO_PGO:-0}" = "1" ]; then
  echo "build-release: building $dir without profile-guided optimisation (TORVANE_NO_PGO)" >&2
elif [ -s "$profile/fingerprint" ] && [ "$(cat "$profile/fingerprint")" = "$want" ]; then
  phase=use
else
  rm -rf "$profile"
  if configure generate && build torvane && train && [ -n "$(find "$profile" -name '*.gcda' 2>/dev/null | head -n 1)" ]; then
    echo "$want" >"$profile/fingerprint"
    phase=use
    echo "build-release: trained a profile for $dir" >&2
  else
    rm -rf "$profile"
    echo "build-release: no profile-guided optimisation for $dir (see $log); building without it" >&2
  fi
fi

if configure "$phase" && build "${targets[@]}"; then
  exit 0
fi
if [ -n "$phase" ]; then
  echo "build-release: the build with a profile failed (see $log); building without it" >&2
  rm -rf "$profile"
  configure "" && build "${targets[@]}" && exit 0
fi
tail -n 60 "$log" >&2
exit 1
