#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root with apt
# available it installs what is missing; otherwise it names the packages and
# stops. Clang 14 and its profile merger, the optimised build's compiler, are
# installed with them when possible; without them tools/build-release.sh uses
# GCC, so their absence alone never stops the build.
# Usage: tools/ensure-deps.sh [--with-32bit] [--with-32bit-emulator] [--with-fuzz]
#   --with-32bit           the multilib compiler of the 32-bit processor settings
#   --with-32bit-emulator  Debian's user-mode emulator qemu-i386, which runs the
#                          32-bit engines where the kernel refuses 32-bit programs
#                          (tools/check-settings.sh asks for it there)
#   --with-fuzz            clang 14 and its runtime with libFuzzer (tools/fuzz.sh)
set -euo pipefail

with32=0 withEmulator=0 withFuzz=0
for arg in "$@"; do
  case "$arg" in
    --with-32bit) with32=1 ;;
    --with-32bit-emulator) withEmulator=1 ;;
    --with-fuzz) withFuzz=1 ;;
    *) echo "ensure-deps.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
# The greps below read their input to the end (no -q): one that stopped at the
# first match could leave the writer to die of SIGPIPE, and under pipefail an
# installed package would count as missing.
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep "install ok installed" >/dev/null; }

have_cmd cmake || need+=(cmake)
have_cmd make || need+=(make)
have_cmd g++ || need+=(g++)
have_pkg libgtest-dev || [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# The live book's HTTP client.
have_pkg libcurl4-openssl-dev:amd64 || have_pkg libcurl4-openssl-dev || need+=(libcurl4-openssl-dev)
i386=no
if [ $with32 -eq 1 ]; then
  have_pkg g++-multilib || need+=(g++-multilib)
  # The 32-bit builds link Debian's i386 libcurl, which needs the i386 architecture.
  if ! have_pkg libcurl4-openssl-dev:i386; then
    need+=(libcurl4-openssl-dev:i386)
    dpkg --print-foreign-architectures 2>/dev/null | grep -x i386 >/dev/null || i386=add
  fi
fi
if [ $withEmulator -eq 1 ]; then
  have_cmd qemu-i386 || need+=(qemu-user)
fi
can_install=no
[ "$(id -u)" = "0" ] && have_cmd apt-get && can_install=yes
if [ $withFuzz -eq 1 ] || [ $can_install = yes ]; then
  have_cmd clang++-14 || need+=(clang-14)
fi
if [ $withFuzz -eq 1 ]; then
  have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
fi
if [ $can_install = yes ]; then
  have_cmd llvm-profdata-14 || need+=(llvm-14)
fi

[ ${#need[@]} -eq 0 ] && exit 0

if [ $can_install = yes ]; then
  echo "Installing missing build packages: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  [ "$i386" = add ] && dpkg --add-architecture i386
  apt-get update -qq >/dev/null || true
  apt-get install -y -qq "${need[@]}" >/dev/null
  exit 0
fi

echo "Missing build packages: ${need[*]}" >&2
[ "$i386" = add ] && echo "First add the i386 architecture:  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
echo "Install them with:  sudo apt-get install -y ${need[*]}" >&2
exit 1
