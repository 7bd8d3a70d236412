#!/usr/bin/env bash
# Builds and tests every configuration the project keeps green:
#   1. the include layering (tools/check-layers.sh), then the test suite in Release
#      for the reference build (x86-64) and x86-64-bmi2, each including the bench
#      node-count signature check; Release folders are built as tools/run.sh builds
#      them (link-time and profile-guided optimisation, tools/build-release.sh; the
#      reference build by g++);
#   2. the test suite in a Debug build with AddressSanitizer and UBSan (the board
#      checks its incremental state after every move there);
#   3. the threaded tests under ThreadSanitizer;
#   4. every other processor setting configured, compiled as the optimised build
#      compiles them (link-time optimisation, the same flags; 32-bit ones with -m32)
#      and held to the bench node-count signature (tools/check-settings.sh; the
#      32-bit engines run under qemu-i386 where the kernel refuses 32-bit
#      programs). They are built without a profile: a profile never changes a
#      node count, and the two Release suites test the profiled builds;
#   5. the fuzz targets of tests/fuzz, built with clang's libFuzzer under ASan/UBSan and
#      run for FUZZ_SECONDS (default 60) each, side by side (tools/fuzz.sh).
# The checking builds (2, 3) compile only the programs their suites run.
# Prints one summary line per stage and exits non-zero when any stage fails. A stage
# cannot pass by running nothing: ctest fails when a suite or label selects no test,
# the bench check fails on an empty or unreadable signature, and a bench run that
# does not end with exit code 0 fails whatever it printed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TORVANE_BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
summary=()
failed=0

"$root/tools/ensure-deps.sh" --with-32bit --with-fuzz || exit 1
mkdir -p "$out"

stage() {  # name, then the command
  local name=$1; shift
  local start=$SECONDS
  echo "=== $name"
  if "$@"; then
    summary+=("PASS  $name ($((SECONDS - start)) s)")
  else
    summary+=("FAIL  $name ($((SECONDS - start)) s)")
    failed=1
  fi
}

configure_build() {  # dir, target, then cmake arguments; builds the target
  local dir=$1 target=$2; shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" --target "$target" -- --no-print-directory >>"$dir.log" 2>&1 ||
    { tail -n 60 "$dir.log"; return 1; }
}

# An optimised folder as tools/run.sh builds it; everything is built.
release_build() {  # dir, then cmake arguments
  local dir=$1; shift
  "$root/tools/build-release.sh" "$dir" "$jobs" "$@"
}

run_suite() {  # dir, arch, release|checking, then cmake arguments
  local dir=$1 arch=$2 kind=$3; shift 3
  local built=$SECONDS
  if [ "$kind" = release ]; then
    release_build "$dir" -DARCH="$arch" "$@" || return 1
  else
    configure_build "$dir" torvane_tests -DARCH="$arch" "$@" || return 1
  fi
  echo "built in $((SECONDS - built)) s"
  (cd "$dir" && ctest -j "$jobs" --no-tests=error --output-on-failure --timeout 900 >"$dir.ctest.log" 2>&1)
  local rc=$?
  grep -E "tests passed|tests failed|The following tests FAILED|\*\*\*Failed|\(Failed\)|\(Timeout\)|Total Test time" "$dir.ctest.log" || true
  [ $rc -eq 0 ] || tail -n 80 "$dir.ctest.log"
  return $rc
}

# The vector setting: the network code's loads and stores are checked a vector
# at a time instead of one value at a time (ten times faster searches), and a
# data race shows in either.
tsan_suite() {
  local dir=$out/tsan built=$SECONDS
  configure_build "$dir" torvane_threaded_tests -DARCH=x86-64-bmi2 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                  -DTORVANE_SANITIZE=thread || return 1
  echo "built in $((SECONDS - built)) s"
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest -j "$jobs" -L threads --no-tests=error --output-on-failure --timeout 900 >"$dir.ctest.log" 2>&1)
  local rc=$?
  grep -E "tests passed|tests failed|No tests were found|Total Test time" "$dir.ctest.log" || true
  [ $rc -eq 0 ] || tail -n 80 "$dir.ctest.log"
  return $rc
}

# The reference setting is built by g++, the others by the optimised build's
# usual compiler (Clang when installed), so that both compilers' optimised
# engines pass the suite and the bench signature.
reference_suite() {
  "$root/tools/check-layers.sh" && TORVANE_RELEASE_COMPILER=gcc run_suite "$out/x86-64" x86-64 release
}

stage "layering; tests, Release, ARCH=x86-64" reference_suite
stage "tests, Release, ARCH=x86-64-bmi2" run_suite "$out/x86-64-bmi2" x86-64-bmi2 release
stage "tests, Debug + AddressSanitizer/UBSan" run_suite "$out/asan" x86-64-bmi2 checking \
      -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=address,undefined
stage "threaded tests, ThreadSanitizer" tsan_suite
stage "the other processor settings: compile and bench signature" \
      env JOBS="$jobs" TORVANE_BUILD_ROOT="$out" "$root/tools/check-settings.sh"
stage "fuzz targets, libFuzzer + ASan/UBSan" env JOBS="$jobs" TORVANE_BUILD_ROOT="$out" \
      "$root/tools/fuzz.sh" "${FUZZ_SECONDS:-60}"

echo
echo "=== Summary"
printf '%s\n' "${summary[@]}"
exit $failed
