#!/bin/sh
# The whole test suite on a fresh machine: installs what every stage needs,
# builds, runs every test, then the fuzzers. Every stage runs even when an
# earlier one failed; each starts under a header line with its name, and the
# run ends with one line per stage (passed or failed, and its wall time) and
# the closing line "stages: N passed, M failed". The exit status is 1 when
# any stage failed.
# usage: test.sh
top=$(cd "$(dirname "$0")/.." && pwd)

results=""
passed=0
failed=0

# m:ss of a number of seconds.
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stage() {   # name command...: runs one stage and records how it went
    name=$1
    shift
    echo
    echo "=== test.sh: stage $name ==="
    begin=$(date +%s)
    if "$@"; then
        verdict=passed
        passed=$((passed + 1))
    else
        verdict=failed
        failed=$((failed + 1))
    fi
    took=$(($(date +%s) - begin))
    echo "=== test.sh: stage $name $verdict in $(clock $took) ==="
    results="$results$(printf '  %-10s %-7s %6s' "$name" "$verdict" "$(clock $took)")
"
}

# Every package of every stage: the build's and the tests' (tools/setup.sh),
# both emulated boards' (board/setup.sh, with the armhf architecture, QEMU's
# ARM machine and the cross compilers) and the cross build's (qemu-user and
# the board's armhf libraries).
packages() {
  "$top/tools/setup.sh" &&
    "$top/board/setup.sh" amd64 &&
    "$top/board/setup.sh" armhf &&
    "$top/tools/cross-build.sh" --packages
}

# The boards' kernels, headers, busybox and ramdisks, fetched and built
# here, where what is fetched and its progress show; the board cases' own
# preparation then finds them ready.
board_prepare() {
  "$top/board/run" --prepare --no-setup &&
    "$top/board/run" --arch armhf --prepare --no-setup
}

# The ctest stage's jobs: the board cases spend most of their time waiting in
# their scenarios (a guest uses a fraction of a core), so three jobs a core,
# the fastest count measured on two cores before the ARM board's cases ran
# out of their time-outs (see docs/measurements.md); but no more than the memory holds, at 700 MB for each board's guest
# (512 MB of guest memory, which the DDR item's fill check takes up, and
# QEMU's own).
ctest_jobs() {
  jobs=$(($(nproc) * 3))
  avail=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  [ -n "$avail" ] && [ $((avail / 700)) -lt "$jobs" ] && jobs=$((avail / 700))
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}

start=$(date +%s)
stage packages packages
stage build "$top/tools/build.sh"
stage board-prep board_prepare
stage ctest ctest --test-dir "$top/build" --output-on-failure -j "$(ctest_jobs)"
# The program and the unit tests for the board's 32-bit ARM, the tests run
# under qemu-user.
stage cross "$top/tools/cross-build.sh" --test
# The unit tests again under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer.
stage asan "$top/tools/sanitize.sh" asan
stage tsan "$top/tools/sanitize.sh" tsan
stage fuzz "$top/tests/fuzz/run.sh" "$top/build-fuzz"
total=$(($(date +%s) - start))

echo
echo "test.sh: every stage, its outcome and wall time:"
printf '%s' "$results"
echo "  total              $(printf '%6s' "$(clock $total)")"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
