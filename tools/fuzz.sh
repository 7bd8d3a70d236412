#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer,
# UBSan) in build/fuzz and runs every fuzz_* target for the given number of
# seconds on a scratch copy of its seed corpus tests/fuzz/corpus/<name>/.
# Any crash, sanitizer report or timeout fails the run (exit code 1); the
# failing input is kept in build/fuzz as <target>-crash-... (or -timeout-...).
# Usage: tools/fuzz.sh [seconds-per-target]   (default 60)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TORVANE_BUILD_ROOT:-$root/build}
dir=$out/fuzz
seconds=${1:-60}
jobs=${JOBS:-$(nproc)}

mkdir -p "$dir"
targets=()
for src in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] && targets+=("$(basename "$src" .cpp)")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in tests/fuzz"; exit 0; }

# Debian's clang-14 package installs the versioned names only.
cc=clang cxx=clang++
command -v clang++ >/dev/null 2>&1 || { cc=clang-14 cxx=clang++-14; }
CC=$cc CXX=$cxx cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_FUZZ=ON \
  >"$dir.configure.log" 2>&1 || { tail -n 40 "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs" --target "${targets[@]}" -- --no-print-directory >"$dir.log" 2>&1 ||
  { tail -n 60 "$dir.log"; exit 1; }

rc=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  scratch=$(mktemp -d)
  [ -d "$root/tests/fuzz/corpus/$name" ] && cp -r "$root/tests/fuzz/corpus/$name/." "$scratch/"
  if "$dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/$target-" "$scratch" >"$dir/$target.log" 2>&1; then
    echo "$target: ${seconds} s, $(grep -c . <(ls "$scratch")) inputs in the corpus, no finding"
  else
    echo "$target FAILED:"
    tail -n 40 "$dir/$target.log"
    rc=1
  fi
  rm -rf "$scratch"
done
exit $rc
