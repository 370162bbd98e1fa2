#!/bin/sh
# The camera scaler's cost on the board's 32-bit ARM, as a count that does
# not depend on the machine: the guest instructions one frame takes under
# qemu-arm (user mode, a Cortex-A7), for the portable row loops, the NEON
# ones, and Debian's armhf libyuv (bilinear NV12 scale), over the product's
# sizes. A frame's cost is the difference between a 20-frame and a 10-frame
# run, so start-up and the frame's set-up cancel out.
#
# It installs qemu-user (the dynamic qemu-arm, which loads plugins), the
# cross compiler and libyuv-dev:armhf, and fetches Debian's QEMU source
# tarball once for its plugin header (into build-arm-bench/, about 23 MB).
# usage: bench/arm_scale_count.sh
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
work=$top/build-arm-bench
mkdir -p "$work"

"$top/tools/cross-build.sh" --packages
"$top/tools/install-packages.sh" qemu-user gcc libyuv-dev:armhf

# QEMU's plugin header, from the source of the qemu-user installed here.
header=$work/qemu/qemu-plugin.h
if [ ! -f "$header" ]; then
  version=$(dpkg-query -W -f='${Version}' qemu-user)
  upstream=${version#*:}
  upstream=${upstream%-*}
  deb=$(apt-get --print-uris download qemu-user 2>/dev/null | sed -n "s/^'\([^']*\)'.*/\1/p" | head -1)
  [ -n "$deb" ] || { echo "arm_scale_count: cannot tell where qemu-user comes from" >&2; exit 1; }
  url=${deb%/*}/qemu_$upstream.orig.tar.xz
  echo "arm_scale_count: fetching Debian's QEMU $upstream source for its plugin header: $url"
  /usr/lib/apt/apt-helper download-file "$url" "$work/qemu-orig.tar.xz"
  mkdir -p "$work/qemu"
  tar -xJf "$work/qemu-orig.tar.xz" -C "$work/qemu" --strip-components=3 --wildcards '*/include/qemu/qemu-plugin.h'
  rm -f "$work/qemu-orig.tar.xz"
fi

gcc -O2 -Wall -Wextra -shared -fPIC -I"$work/qemu" "$top/bench/arm/insn_count.c" -o "$work/insn_count.so"
# The scaler built as the product builds it (-O3, the ARMv7 baseline).
arm-linux-gnueabihf-g++ -std=c++20 -O3 -Wall -Wextra -D_FILE_OFFSET_BITS=64 -I"$top" \
  -c "$top/camera/scale.cpp" -o "$work/scale.o"
arm-linux-gnueabihf-g++ -std=c++20 -O2 -Wall -Wextra -D_FILE_OFFSET_BITS=64 -I"$top" \
  "$top/bench/arm/scale_frames.cpp" "$work/scale.o" -lyuv -o "$work/scale_frames"

count() {  # variant frames sizes...: instructions executed
  qemu-arm -cpu cortex-a7 -L /usr/arm-linux-gnueabihf -plugin "$work/insn_count.so,out=$work/count" \
    "$work/scale_frames" "$@" >/dev/null
  cat "$work/count"
}

printf '%-22s %12s %12s %12s\n' "instructions per frame" portable neon libyuv
for size in "640 480 512 400" "1280 720 640 480" "800 600 512 400"; do
  # shellcheck disable=SC2086
  set -- $size
  line=$(printf '%-22s' "$1x$2 to $3x$4")
  for variant in portable neon libyuv; do
    # shellcheck disable=SC2086
    ten=$(count $variant 10 $size)
    # shellcheck disable=SC2086
    twenty=$(count $variant 20 $size)
    line="$line $(printf '%12d' $(((twenty - ten) / 10)))"
  done
  echo "$line"
done
