#!/bin/sh
# Installs what building and testing need, from Debian's packages.
set -e
packages="
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libyuv-dev
  libpng-dev
  libbluetooth-dev
  clang libclang-rt-14-dev
  conserver-server conserver-client
"
# shellcheck disable=SC2086
"$(dirname "$0")/install-packages.sh" $packages
