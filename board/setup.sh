#!/bin/sh
# Installs what the emulated board needs on the host, from Debian's
# packages: the emulator, the ramdisk's busybox, depmod and modinfo, cpio,
# xz for the kernel image, the compiler for the static guest tools, and make
# with the kernel's compiler (gcc-12) for the stand-in module.
set -e
packages="
  qemu-system-x86 busybox-static kmod cpio xz-utils
  g++ libc6-dev make gcc-12
"
# shellcheck disable=SC2086
"$(dirname "$0")/../tools/install-packages.sh" $packages
