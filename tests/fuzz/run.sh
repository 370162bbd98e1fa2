#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from its
# committed seed corpus (tests/fuzz/corpus/<target>/). Any crash, sanitizer
# report, leak or broken check fails the run.
#   tests/fuzz/run.sh [BUILD_DIR] [SECONDS] [TARGET...]
# SECONDS (default 45) is the script fuzzer's time; every other target runs
# for PCBA_FUZZ_SECONDS (default 20). Two targets run at a time, so the whole
# run, build included, stays within five minutes on two cores.
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$top/build-fuzz"}
script_seconds=${2:-45}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
seconds=${PCBA_FUZZ_SECONDS:-20}
# The targets: those named, or every tests/fuzz/NAME_fuzz.cpp. Each runs
# from its seeds in tests/fuzz/corpus/NAME/, so a target without them stops
# the run before anything is built.
targets=$*
if [ -z "$targets" ]; then
  for src in "$top"/tests/fuzz/*_fuzz.cpp; do
    t=$(basename "$src" _fuzz.cpp)
    targets=${targets:+$targets }$t
  done
fi
for t in $targets; do
  [ -f "$top/tests/fuzz/${t}_fuzz.cpp" ] || { echo "run.sh: no tests/fuzz/${t}_fuzz.cpp" >&2; exit 1; }
  [ -d "$top/tests/fuzz/corpus/$t" ] || { echo "run.sh: $t has no seeds in tests/fuzz/corpus/$t/" >&2; exit 1; }
done
jobs=${PCBA_FUZZ_JOBS:-2}
mkdir -p "$out/obj"

# The fuzzers' own directories go under a temporary directory in the build
# directory, removed at the end. Building and fuzzing are quiet: a line every
# 10 s says what is going on.
export TMPDIR="$out/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
echo "building" > "$out/phase"
(
  begin=$(date +%s)
  while sleep 10; do
    echo "run.sh: $(cat "$out/phase" 2>/dev/null), $(($(date +%s) - begin)) s"
  done
) &
ticker=$!
trap 'kill "$ticker" 2>/dev/null; rm -rf "$TMPDIR" "$out/phase"' EXIT
echo "run.sh: building the fuzz targets in $out"

flags="-std=c++20 -g -O1 -Wall -Wextra -D_FILE_OFFSET_BITS=64 -fsanitize=address,undefined -fno-sanitize-recover=all"

# The product's modules and the tools' log reader, instrumented for
# coverage, in one archive; each target takes from it only what it calls. Compiled from the top directory,
# where the font blob's include finds its file.
cd "$top"
for src in core/*.cpp ui/*.cpp items/*.cpp codec/*.cpp camera/*.cpp tools/log_reader.cpp; do
  [ -f "$src" ] && [ "$src" != core/main.cpp ] && echo "$src"
done | xargs -P 4 -I{} sh -c \
  'o="$1/obj/$(echo "$2" | tr / _).o"; clang++ $3 -fsanitize=fuzzer-no-link -I. -c "$2" -o "$o"' \
  sh "$out" {} "$flags"
rm -f "$out/libpcba_fuzz.a"
ar rcs "$out/libpcba_fuzz.a" "$out"/obj/*.o

# The emulated board's scenario driver, a program of its own, in another
# archive for its scenario reader's target; its main gives way to the
# fuzzer's.
mkdir -p "$out/driver"
# (Each wait names its jobs: the progress line's loop runs beside them.)
jobs_started=""
for src in board/driver/*.cpp; do
  o="$out/driver/$(basename "$src" .cpp).o"
  if [ "$src" = board/driver/main.cpp ]; then
    clang++ $flags -fsanitize=fuzzer-no-link -Dmain=board_driver_main -c "$src" -o "$o" &
  else
    clang++ $flags -fsanitize=fuzzer-no-link -c "$src" -o "$o" &
  fi
  jobs_started="$jobs_started $!"
done
for p in $jobs_started; do wait "$p" || true; done
rm -f "$out/libdriver_fuzz.a"
ar rcs "$out/libdriver_fuzz.a" "$out"/driver/*.o

jobs_started=""
for t in $targets; do
  lib="$out/libpcba_fuzz.a -lbluetooth"
  [ "$t" = scenario ] && lib="$out/libdriver_fuzz.a"
  clang++ $flags -fsanitize=fuzzer -I"$top" "$top/tests/fuzz/${t}_fuzz.cpp" $lib -lpthread -o "$out/${t}_fuzz" &
  jobs_started="$jobs_started $!"
done
for p in $jobs_started; do wait "$p" || true; done
for t in $targets; do
  [ -x "$out/${t}_fuzz" ] || { echo "run.sh: ${t}_fuzz did not build" >&2; exit 1; }
done

# One target: new inputs go to a working corpus in the build directory,
# never into the committed seeds. The script fuzzer also starts from the
# example configuration and uses its dictionary.
run_target() {
  t=$1
  work=$out/corpus/$t
  mkdir -p "$work"
  extra=""
  time=$seconds
  if [ "$t" = script ]; then
    cp "$top/examples/test_config.cfg" "$work/example.cfg"
    extra="-dict=$top/tests/fuzz/script.dict -max_len=8192"
    time=$script_seconds
  else
    extra="-max_len=4096"
  fi
  if "$out/${t}_fuzz" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/${t}-" $extra \
      "$work" "$top/tests/fuzz/corpus/$t" >"$out/$t.log" 2>&1; then
    echo "run.sh: $t: $(grep -m1 'stat::number_of_executed_units' "$out/$t.log" | sed 's/.*: *//') runs in ${time} s, clean"
  else
    echo "run.sh: $t FAILED; its log:" >&2
    tail -60 "$out/$t.log" >&2
    return 1
  fi
}

status=0
running=0
pids=""
for t in $targets; do
  if [ "$running" = 0 ]; then
    echo "fuzzing $(echo "$targets" | tr ' ' '\n' | sed -n "/^$t\$/,\$p" | head -n "$jobs" | tr '\n' ' ' | sed 's/ $//')" > "$out/phase"
  fi
  run_target "$t" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for p in $pids; do wait "$p" || status=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || status=1; done
exit $status
