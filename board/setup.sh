#!/bin/sh
# Installs what the emulated board needs on the host, from Debian's
# packages: the emulator, the ramdisk's busybox, depmod, cpio, xz for the
# kernel image, and the compiler for the static guest tools.
set -e
packages="
  qemu-system-x86 busybox-static kmod cpio xz-utils
  g++ libc6-dev
"
# shellcheck disable=SC2086
"$(dirname "$0")/../tools/install-packages.sh" $packages
