#!/usr/bin/env bash
# Builds the test program with a sanitizer and runs it.
#   scripts/sanitize.sh address [test regex]   AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread  [test regex]   ThreadSanitizer
# The regex selects tests by their ctest names ("Suite.Test"); default: all.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?address or thread}
filter=${2:-.}
build_dir="$here/build/$kind"

"$here/scripts/build.sh" "$build_dir" -DVOKEL_SANITIZER="$kind" -DVOKEL_BUILD_BENCHMARKS=OFF -- vokel_tests

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
# ctest runs each test in its own process, as in the main run.
cd "$build_dir"
xvfb-run -a ctest --output-on-failure -j2 -R "$filter" -E "_NOT_BUILT" -LE host
