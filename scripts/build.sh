#!/usr/bin/env bash
# Configures and builds one build folder. Usage:
#   scripts/build.sh <build-dir> [extra cmake args...] [-- targets...]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1; shift
cmake_args=(); targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  cmake_args+=("$1"); shift
done

export CCACHE_BASEDIR="$here"
# Every clone has its own build folder: leave the working directory out of the
# hash so that a fresh clone still hits the cache.
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

cmake -S "$here" -B "$build_dir" -G Ninja "${cmake_args[@]}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" --target "${targets[@]}"
else
  cmake --build "$build_dir"
fi
