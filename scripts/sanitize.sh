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

targets=(vokel_tests)
# The window's tests (the real web view) run under AddressSanitizer too: closing
# the window during a load or a drag must not touch freed memory.
[ "$kind" = address ] && targets+=(editor_tests)
# -O1 and line tables only: the sanitizers' reports keep file and line, and the
# JUCE modules compile in far less time than at -O2 with full debug information.
optimise="-O1 -g1 -DNDEBUG"
"$here/scripts/build.sh" "$build_dir" -DVOKEL_SANITIZER="$kind" -DVOKEL_BUILD_BENCHMARKS=OFF -DVOKEL_BUILD_UI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimise" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$optimise" \
  -- "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp:${TSAN_OPTIONS:-}"
# ctest runs each test in its own process, as in the main run.
cd "$build_dir"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 -R "$filter" -E "_NOT_BUILT" -LE "host|devserver|ui|webview|daw"
