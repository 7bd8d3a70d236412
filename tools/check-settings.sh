#!/usr/bin/env bash
# The processor settings without a test suite of their own: each is configured,
# compiled as the optimised build compiles them (tools/build-release.sh:
# link-time optimisation, the same flags) but without a profile, which never
# changes a node count, and held to the bench node counts of
# tests/data/bench.sig, which every setting must give. tools/test-all.sh runs
# it as its stage "the other processor settings".
#
#   tools/check-settings.sh [setting...]   (the seven below by default)
#
# A build without tests runs nothing it built, so a setting the machine cannot
# run still compiles. Only the bench check runs the engine: a 64-bit one
# directly, a 32-bit one directly where the machine runs 32-bit programs and,
# where its kernel refuses them (the shell's exit code 126, "Exec format
# error": some virtual machines' kernels have no 32-bit support), under
# Debian's user-mode emulator qemu-i386 (package qemu-user, installed by
# tools/ensure-deps.sh --with-32bit-emulator when missing).
# TORVANE_RUN_32BIT=native or =emulated takes one way whatever the machine
# (auto, the default, chooses as above). Where neither way runs them, the
# setting fails with "cannot run 32-bit programs here".
#
# Each build takes all the jobs (JOBS, all cores by default); the finished
# ones are checked meanwhile, in the background (the bench runs are single
# threads and fill the builds' serial link steps). The folders are
# <TORVANE_BUILD_ROOT>/compile-<setting> (build/ by default). One line per
# setting says how it went; the exit code is non-zero when any failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TORVANE_BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
settings=("$@")
[ ${#settings[@]} -gt 0 ] ||
  settings=(x86-32 x86-32-mmx x86-64-sse2 x86-64-sse2-popcnt x86-64-ssse3 x86-64-sse41-popcnt x86-64-avx2)
way32=${TORVANE_RUN_32BIT:-auto}
case "$way32" in
  auto|native|emulated) ;;
  *) echo "check-settings.sh: TORVANE_RUN_32BIT must be auto, native or emulated, not '$way32'"; exit 2 ;;
esac

# The bench node counts of tests/data/bench.sig, checked on one build folder's
# engine, run with the words of <runner> before it (none: directly). Every
# variant must end with exit code 0 and report its count; a signature that
# cannot be read or holds no variant fails.
check_bench_signature() {  # build dir, then the runner's words
  local dir=$1; shift
  local sig=$root/tests/data/bench.sig rc=0 variants=0 line args want got report status
  if [ ! -f "$sig" ] || [ ! -r "$sig" ]; then
    echo "bench signature $sig cannot be read"; return 1
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|'#'*) continue ;; esac
    variants=$((variants + 1))
    args=${line%%:*}
    want=${line##*: }
    # shellcheck disable=SC2086 # the arguments are words
    report=$(cd "$dir" && "$@" ./torvane bench $args 2>&1 >/dev/null </dev/null)
    status=$?
    got=$(printf '%s\n' "$report" | sed -n 's/^Nodes searched *: *//p')
    if [ $status -ne 0 ]; then
      echo "bench $args: the engine ended with exit code $status"; rc=1
    elif [ -z "$got" ] || [ "$got" != "$want" ]; then
      echo "bench $args: ${got:-no} nodes, signature says $want"; rc=1
    fi
  done <"$sig"
  if [ $variants -eq 0 ]; then
    echo "bench signature $sig holds no variant"; rc=1
  fi
  return $rc
}

# How a 32-bit setting's engine runs here: leaves runner (the words before
# the engine) and how (what the report says) as they are for an engine run
# directly, sets them for the emulator, or sets why it cannot run and fails. The engine itself is the probe: "quit" as its command
# line ends it at once, and the shell's exit code 126 means the kernel would
# not start it.
choose_32bit_runner() {  # engine
  local engine=$1
  if [ "$way32" != emulated ]; then
    (cd "$(dirname "$engine")" && "./$(basename "$engine")" quit </dev/null >/dev/null 2>&1)
    [ $? -ne 126 ] && return 0
    if [ "$way32" = native ]; then
      why="cannot run 32-bit programs here: the kernel refuses $engine (TORVANE_RUN_32BIT=native)"
      return 1
    fi
  fi
  command -v qemu-i386 >/dev/null 2>&1 || "$root/tools/ensure-deps.sh" --with-32bit-emulator >&2
  if ! command -v qemu-i386 >/dev/null 2>&1; then
    if [ "$way32" = emulated ]; then
      why="cannot run 32-bit programs here: TORVANE_RUN_32BIT=emulated, and qemu-i386 (Debian's qemu-user) is not installed"
    else
      why="cannot run 32-bit programs here: the kernel refuses them, and qemu-i386 (Debian's qemu-user) is not installed"
    fi
    return 1
  fi
  runner=(qemu-i386)
  how="run under qemu-i386"
}

rc=0
checks=()
results=$out/compile-results
rm -rf "$results" && mkdir -p "$results"
for arch in "${settings[@]}"; do
  built=$SECONDS
  dir=$out/compile-$arch
  if ! TORVANE_NO_PGO=1 "$root/tools/build-release.sh" "$dir" "$jobs" -DARCH="$arch" -DTORVANE_TESTS=OFF \
         2>"$results/$arch.build"; then
    cat "$results/$arch.build"
    echo "FAILED to compile $arch"; rc=1
    continue
  fi
  runner=()
  how="run directly"
  case "$arch" in
    x86-32*)
      if ! choose_32bit_runner "$dir/torvane"; then
        echo "compiled $arch in $((SECONDS - built)) s, but $why"; rc=1
        continue
      fi ;;
  esac
  echo "built $arch in $((SECONDS - built)) s; its engine is $how"
  ( if check_bench_signature "$dir" "${runner[@]}" >"$results/$arch" 2>&1; then
      echo "compiled $arch, $how: bench signature matches" >>"$results/$arch"
    else
      echo "compiled $arch, $how: bench signature DIFFERS" >>"$results/$arch"; exit 1
    fi ) &
  checks+=("$arch:$!")
done
for check in "${checks[@]}"; do
  wait "${check#*:}" || rc=1
  cat "$results/${check%%:*}"
done
exit $rc
