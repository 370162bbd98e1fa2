#!/bin/sh
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and with ThreadSanitizer (build-tsan/) and runs them; any
# report fails the run. Suppressions, each with its reason, are in
# tests/sanitizers/.
# usage: sanitize.sh [asan|tsan]...   (default: both)
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
supp=$top/tests/sanitizers
kinds=${*:-asan tsan}
jobs=${PCBA_JOBS:-$(nproc)}

run_kind() {
  kind=$1
  case $kind in
    asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=all" ;;
    tsan) flags="-fsanitize=thread" ;;
    *) echo "sanitize.sh: unknown kind $kind (asan or tsan)" >&2; exit 2 ;;
  esac
  build=$top/build-$kind
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCBA_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_C_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  # Only the tests and the tools they run: the product links statically,
  # which the sanitizers' run-time libraries do not allow.
  cmake --build "$build" -j "$jobs" --target pcba_tests pcba-script
  echo "sanitize.sh: unit tests under $kind"
  # A failed allocation returns null, as on the board, where the items
  # handle it (the memory test allocates until it cannot).
  # The run is quiet (--gtest_brief) unless a test fails: a line every 10 s
  # says it is still going.
  (
    begin=$(date +%s)
    while sleep 10; do
      echo "sanitize.sh: unit tests under $kind running, $(($(date +%s) - begin)) s"
    done
  ) &
  ticker=$!
  status=0
  (
    cd "$build/tests"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1 \
    LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1 \
      ./pcba_tests --gtest_brief=1
  ) || status=$?
  # (The ticker ends by its signal: its status is not the run's.)
  kill "$ticker" 2>/dev/null
  wait "$ticker" 2>/dev/null || true
  return $status
}

for kind in $kinds; do
  run_kind "$kind"
done
