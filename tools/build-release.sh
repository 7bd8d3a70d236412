#!/usr/bin/env bash
# Builds the optimised engine (Release, link-time optimisation) in one build
# folder, with profile-guided optimisation: an instrumented engine is built
# there first and trained on short "bench" runs (classical and network
# evaluation), then the folder is built again with that profile. The profile
# changes only how the code is laid out and inlined, never what it computes:
# node counts stay the same.
#
# The compiler is Clang 14 with its profile merger (llvm-profdata) when both
# are installed, as its build is several per cent faster, and GCC otherwise;
# TORVANE_RELEASE_COMPILER=gcc or =clang chooses. Every compiler builds the
# same engine: node counts and output do not depend on it. A folder configured
# with another compiler is configured afresh.
#
# A profile is kept with a fingerprint of the sources and reused while they
# are unchanged, so a second run only builds what changed. When the compiler
# has no profile support, or the instrumented build or its training fails or
# overruns TORVANE_PGO_TIMEOUT seconds (default 300), the folder is built
# without a profile instead; TORVANE_NO_PGO=1 asks for that directly.
#
#   tools/build-release.sh <build dir> <jobs> [cmake arguments...] [-- targets...]
#
# Progress goes to <build dir>.pgo.log; the error stream gets the processor setting
# and a line on the profile.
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

# The first of the named commands that is installed, or nothing.
first_command() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 && { echo "$c"; return; }
  done
}

clangxx=$(first_command clang++-14 clang++)
profdata=$(first_command llvm-profdata-14 llvm-profdata)
case "${TORVANE_RELEASE_COMPILER:-}" in
  clang) compiler=clang ;;
  gcc) compiler=gcc ;;
  '') if [ -n "$clangxx" ] && [ -n "$profdata" ]; then compiler=clang; else compiler=gcc; fi ;;
  *) echo "build-release: TORVANE_RELEASE_COMPILER must be gcc or clang" >&2; exit 2 ;;
esac
if [ $compiler = clang ]; then
  [ -n "$clangxx" ] || { echo "build-release: clang is not installed" >&2; exit 1; }
  cxx=$(command -v "$clangxx")
else
  cxx=$(command -v g++)
fi

# A folder configured with another compiler starts afresh (CMake keeps the first one).
if [ -f "$dir/CMakeCache.txt" ] &&
   [ "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")" != "$cxx" ]; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi

configure() {  # the PGO phase, then extra cmake arguments
  local phase=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${cmakeArgs[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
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
    "$cxx" --version 2>/dev/null | head -n 1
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

# True when the training left a profile the compiler can read: GCC's per-file
# profiles, or Clang's raw ones merged into one file.
merge_profile() {
  if [ $compiler = clang ]; then
    [ -n "$profdata" ] && [ -n "$(find "$profile" -name '*.profraw' 2>/dev/null | head -n 1)" ] &&
      "$profdata" merge -o "$profile/torvane.profdata" "$profile"/*.profraw >>"$log" 2>&1
  else
    [ -n "$(find "$profile" -name '*.gcda' 2>/dev/null | head -n 1)" ]
  fi
}

want=$(fingerprint)
phase=""
if [ "${TORVANE_NO_PGO:-0}" = "1" ]; then
  echo "build-release: building $dir without profile-guided optimisation (TORVANE_NO_PGO)" >&2
elif [ -s "$profile/fingerprint" ] && [ "$(cat "$profile/fingerprint")" = "$want" ]; then
  phase=use
else
  rm -rf "$profile"
  if configure generate && build torvane && train && merge_profile; then
    echo "$want" >"$profile/fingerprint"
    phase=use
    echo "build-release: trained a profile for $dir" >&2
  else
    rm -rf "$profile"
    echo "build-release: no profile-guided optimisation for $dir (see $log); building without it" >&2
  fi
fi

# The setting the folder is built for, and why when it is this machine's default.
say_setting() {
  sed -n 's/^-- Torvane processor setting: /build-release: processor setting /p' "$log" | tail -n 1 >&2
}

if configure "$phase" && say_setting && build "${targets[@]}"; then
  exit 0
fi
if [ -n "$phase" ]; then
  echo "build-release: the build with a profile failed (see $log); building without it" >&2
  rm -rf "$profile"
  configure "" && build "${targets[@]}" && exit 0
fi
tail -n 60 "$log" >&2
exit 1
