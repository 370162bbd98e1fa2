#!/bin/sh
# The whole test suite on a fresh machine: installs what it needs, builds,
# runs every test, then the fuzzers.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
# The emulated board's packages (QEMU, busybox, kmod, cpio) for its tests.
"$top/board/setup.sh"
"$top/tools/build.sh"
ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)"
# The program and the unit tests for the board's 32-bit ARM, the tests run
# under qemu-user.
"$top/tools/cross-build.sh" --test
# The unit tests again under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer.
"$top/tools/sanitize.sh" asan tsan
"$top/tests/fuzz/run.sh" "$top/build-fuzz"
