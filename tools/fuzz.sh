#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/fuzz_<name>.cpp) with clang's libFuzzer
# under AddressSanitizer and UBSan in build/fuzz, and runs each one for a
# bounded time on a scratch copy of its seed corpus (tests/fuzz/corpus/<name>/).
# The targets run side by side, one process each, as many at once as JOBS.
# A crash, a sanitizer report, an input that runs longer than 10 s, memory above
# 2 GB, or a target that runs no input fails it.
# Usage: tools/fuzz.sh [seconds-per-target]   (default 60; JOBS sets the build jobs)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${TORVANE_BUILD_ROOT:-$root/build}/fuzz
jobs=${JOBS:-4}

case "$seconds" in
  ''|*[!0-9]*|0) echo "fuzz.sh: seconds per target must be a positive number, not '$seconds'" >&2; exit 2 ;;
esac

"$root/tools/ensure-deps.sh" --with-fuzz || exit 1
cc=clang-14 cxx=clang++-14
command -v "$cxx" >/dev/null 2>&1 || { cc=clang; cxx=clang++; }

mkdir -p "$out"
if ! { CC=$cc CXX=$cxx cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Debug -DTORVANE_FUZZ=ON >"$out.configure.log" 2>&1 &&
       cmake --build "$out" -j "$jobs" --target fuzz_targets -- --no-print-directory >"$out.log" 2>&1; }; then
  tail -n 60 "$out.configure.log" "$out.log" 2>/dev/null
  echo "fuzz.sh: the fuzz targets did not build"
  exit 1
fi

shopt -s nullglob
sources=("$root"/tests/fuzz/fuzz_*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in tests/fuzz"
  exit 1
fi

# One target's run; its verdict goes to <log>.result, its output to <log>.
fuzz_target() {  # source file
  local target name work log rc runs
  target=$(basename "$1" .cpp)
  name=${target#fuzz_}
  work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-fuzz-$name-XXXXXX")
  mkdir -p "$work/corpus" "$work/run"
  if [ -d "$root/tests/fuzz/corpus/$name" ]; then
    cp -R "$root/tests/fuzz/corpus/$name/." "$work/corpus/"
  fi
  log="$out/$target.log"
  # libFuzzer stops itself at -max_total_time; the outer timeout only catches
  # a target that hangs outside an input (start-up, shut-down).
  (cd "$work/run" && timeout --kill-after=30 $((seconds + 300)) "$out/$target" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/$target-" "$work/corpus" >"$log" 2>&1)
  rc=$?
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  if [ $rc -ne 0 ] || [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    { echo "FAIL  $target (exit $rc, ${runs:-no} runs); the end of $log:"; tail -n 40 "$log"; } >"$log.result"
    rm -rf "$work"
    return 1
  fi
  echo "ok    $target: $runs runs in $seconds s" >"$log.result"
  rm -rf "$work"
}

parallel=$jobs
[ "$parallel" -ge 1 ] 2>/dev/null || parallel=1
pids=()
for src in "${sources[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  rm -f "$out/$(basename "$src" .cpp).log.result"
  fuzz_target "$src" &
  pids+=($!)
done

failed=0
for i in "${!sources[@]}"; do
  wait "${pids[$i]}" || failed=1
  result="$out/$(basename "${sources[$i]}" .cpp).log.result"
  if [ -f "$result" ]; then cat "$result"; else echo "FAIL  ${sources[$i]}: no result"; fi
  grep -q '^ok ' "$result" 2>/dev/null || failed=1
done
exit $failed
