#!/bin/sh
# Installs what the emulated board needs on the host, from Debian's
# packages: the emulator, the ramdisk's busybox, depmod and modinfo, cpio,
# xz for the kernel image, the compiler for the static guest tools, and make
# with the kernel's compiler (gcc-12) for the stand-in module. With the
# argument armhf, also what the board's own 32-bit ARM needs: its emulator,
# the cross compilers, and Debian's armhf packages in reach (the kernel,
# its headers and busybox are fetched by board/run).
# usage: setup.sh [amd64|armhf]
set -e
packages="
  qemu-system-x86 busybox-static kmod cpio xz-utils
  g++ libc6-dev make gcc-12
"
if [ "${1:-amd64}" = armhf ]; then
  packages="$packages qemu-system-arm g++-arm-linux-gnueabihf gcc-arm-linux-gnueabihf"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo dpkg --add-architecture armhf
    $sudo apt-get update
  fi
fi
# shellcheck disable=SC2086
"$(dirname "$0")/../tools/install-packages.sh" $packages
