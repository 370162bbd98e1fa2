#!/bin/sh
# Builds the script fuzzer with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for 60 seconds from the seed corpus
# and the example configuration. Any crash, sanitizer report, leak or broken
# block layout fails the run.
#   tests/fuzz/run.sh [BUILD_DIR] [SECONDS]     (default: build-fuzz, 60)
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$top/build-fuzz"}
seconds=${2:-60}
mkdir -p "$out/corpus"

clang++ -std=c++20 -g -O1 -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$top" \
  "$top/tests/fuzz/script_fuzz.cpp" "$top/core/script.cpp" "$top/core/log.cpp" "$top/core/path.cpp" \
  -o "$out/script_fuzz"

# New inputs go to the working corpus in the build directory, never into
# the committed seeds.
cp "$top/examples/test_config.cfg" "$out/corpus/example.cfg"
"$out/script_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$top/tests/fuzz/script.dict" -artifact_prefix="$out/" \
  "$out/corpus" "$top/tests/fuzz/corpus"
