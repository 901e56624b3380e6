#!/usr/bin/env bash
# Installs Debian's sample packages the similar-sounds benchmark measures on (about
# 190 MB: hydrogen-drumkits, sonic-pi-samples, lmms-common), writes the labelled set
# and runs the analysis benchmarks. Usage: run-quality.sh <build-dir> [benchmark args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}; shift
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
missing=()
for p in hydrogen-drumkits sonic-pi-samples lmms-common; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
list=$(mktemp --suffix=.tsv)
trap 'rm -f "$list"' EXIT
python3 "$here/labelled-set.py" "$list"
VOKEL_LABELLED_SET="$list" "$build/benchmarks/analysis/analysis_benchmarks" "$@"
