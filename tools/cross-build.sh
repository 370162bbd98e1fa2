#!/bin/sh
# Builds the program and the unit tests for the board's 32-bit ARM (armhf)
# in build-armhf/ with Debian's cross compiler, and with --test runs the
# unit tests there under qemu-user. With --packages it only installs what
# that takes.
# usage: cross-build.sh [--test|--packages]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-armhf"

# Only this step needs these (and board/run --arch armhf, which runs this
# step), so they are not in setup.sh's list. The
# GoogleTest sources come with libgtest-dev (googletest) from setup.sh.
# BlueZ's static libbluetooth for the board is Debian's armhf package, which
# needs the armhf architecture in dpkg (the package lists are refreshed by
# the installer when something is missing).
packages="
  g++-arm-linux-gnueabihf
  qemu-user-static
  googletest
  file
  libbluetooth-dev:armhf
"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo dpkg --add-architecture armhf
fi
# shellcheck disable=SC2086
"$top/tools/install-packages.sh" $packages
[ "$1" = "--packages" ] && exit 0

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/tools/armhf-toolchain.cmake" -DPCBA_BENCH=OFF
cmake --build "$build" ${PCBA_JOBS:+-j "$PCBA_JOBS"} --target pcba-test pcba_tests

[ "$1" = "--test" ] || exit 0

# The product must be what the board's ramdisk runs: a static 32-bit ARM
# executable for the hard-float ABI.
kind=$(file -b "$build/pcba-test")
case "$kind" in
  *"ELF 32-bit LSB executable, ARM, EABI5"*"statically linked"*) ;;
  *) echo "pcba-test is not a static 32-bit ARM executable: $kind" >&2; exit 1 ;;
esac
if ! arm-linux-gnueabihf-readelf -h "$build/pcba-test" | grep -q "hard-float ABI"; then
  echo "pcba-test is not built for the hard-float ABI" >&2
  exit 1
fi
echo "pcba-test: $kind"

# Tests left out because they fail under qemu-user, not on the board:
# they run the ARM pcba-script through the host's /bin/sh, which cannot exec an ARM program (no binfmt_misc here).
filter="PcbaScriptTool.*"
# a "threadsafe" death test re-executes the ARM test program from the host side, and qemu ignores RLIMIT_AS anyway.
filter="$filter:InputThreadRun.ThreadNotCreatedReturnsAtOnce"

qemu=$(command -v qemu-arm-static || command -v qemu-arm)
"$qemu" "$build/tests/pcba_tests" --gtest_filter="-$filter"
