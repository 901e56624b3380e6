#!/usr/bin/env bash
# Fetches the JUCE 8 source tree from Debian 13's source package into .deps/
# (ignored by git), using a private apt configuration so that the system's
# own package sources are left alone. Prints the tree's path on success.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"
version="8.0.6+ds-2"
# The pinned checksum of the Debian source description, which itself pins the
# checksums of the tarballs that dpkg-source verifies while unpacking.
expected=$(cat "$here/scripts/juce.dsc.sha256")
tree="$deps/juce-8.0.6+ds"

if [ -f "$tree/CMakeLists.txt" ] && [ -f "$tree/.fetched" ]; then
  echo "$tree"
  exit 0
fi

apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc" "$deps"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-trixie-stable.gpg,/usr/share/keyrings/debian-archive-trixie-automatic.gpg] http://deb.debian.org/debian trixie main" \
  > "$apt_dir/etc/sources.list"

apt_opts=(
  -o Dir::Etc::sourcelist="$apt_dir/etc/sources.list"
  -o Dir::Etc::sourceparts=-
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::Cache::archives="$apt_dir/archives"
  -o APT::Get::List-Cleanup=0
)

apt-get "${apt_opts[@]}" update -q >&2
work="$deps/src"
rm -rf "$work"; mkdir -p "$work"
(cd "$work" && apt-get "${apt_opts[@]}" source --only-source "juce=$version" >&2)

dsc="$work/juce_${version}.dsc"
[ -f "$dsc" ] || { echo "juce source description missing: $dsc" >&2; exit 1; }
actual=$(sha256sum "$dsc" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
  echo "checksum mismatch for $dsc: $actual, expected $expected" >&2
  exit 1
fi

rm -rf "$tree"
mv "$work/juce-8.0.6+ds" "$tree"
mv "$dsc" "$deps/"; rm -rf "$work"
touch "$tree/.fetched"
echo "$tree"
