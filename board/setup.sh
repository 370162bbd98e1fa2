#!/bin/sh
# Installs what the emulated board needs on the host, from Debian's
# packages: the emulator, the ramdisk's busybox, depmod, cpio, xz for the
# kernel image, and the compiler for the static guest tools.
set -e
packages="
  qemu-system-x86 busybox-static kmod cpio xz-utils
  g++ libc6-dev
"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi
