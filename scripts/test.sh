#!/usr/bin/env bash
# Installs what is missing, builds everything from scratch and runs every test:
# the unit and integration tests, the VST3 host test, the sanitizer runs and
# the fuzzers. CI runs exactly this.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
start=$(date +%s)
stamp() { echo "== $(( $(date +%s) - start ))s: $*"; }

stamp "installing dependencies"
scripts/install-deps.sh

stamp "building from scratch"
rm -rf build/release
scripts/build.sh build/release

stamp "running the tests"
(cd build/release && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 -E "_NOT_BUILT")

stamp "running the interface's tests"
(cd ui && npm test)

if [ "${VOKEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  stamp "AddressSanitizer + UndefinedBehaviorSanitizer"
  rm -rf build/address
  scripts/sanitize.sh address

  stamp "ThreadSanitizer: every test of the system's code"
  rm -rf build/thread
  scripts/sanitize.sh thread
fi

for fuzz in scripts/fuzz-*.sh; do
  [ -x "$fuzz" ] || continue
  stamp "fuzzing: $fuzz"
  "$fuzz"
done

stamp "all tests passed"
