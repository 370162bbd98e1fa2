#!/bin/sh
# Configures and builds the program, the tools, the tests and the benchmarks
# in build/.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" ${PCBA_JOBS:+-j "$PCBA_JOBS"}
