#!/usr/bin/env bash
# Fetches the JUCE 8 source tree from Debian 13's source package into .deps/
# (ignored by git), using a private apt configuration so that the system's
# own package sources are left alone, and applies this project's patches
# (scripts/juce-patches/*.patch, in name order). Prints the tree's path on
# success.
#
# The tree's ".fetched" stamp holds a hash of the patch files applied to it.
# When the patch set changes, the tree is unpacked again from the source
# package kept in .deps/ (fetched again only when that is missing) and every
# patch is applied anew; a tree from before patches existed (an empty stamp)
# is patched in place.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"
version="8.0.6+ds-2"
# The pinned checksum of the Debian source description, which itself pins the
# checksums of the tarballs that dpkg-source verifies while unpacking.
expected=$(cat "$here/scripts/juce.dsc.sha256")
tree="$deps/juce-8.0.6+ds"
dsc="$deps/juce_${version}.dsc"
patch_dir="$here/scripts/juce-patches"

patches=()
if [ -d "$patch_dir" ]; then
  while IFS= read -r -d '' file; do patches+=("$file"); done \
    < <(find "$patch_dir" -maxdepth 1 -name '*.patch' -print0 | LC_ALL=C sort -z)
fi

# One hash over the names and contents of the patches, in order.
patch_set_hash() {
  local file
  for file in "${patches[@]}"; do
    printf '%s\n' "$(basename "$file")"
    sha256sum < "$file"
  done | sha256sum | cut -d' ' -f1
}
wanted=$(patch_set_hash)

apply_patches() {
  local file
  for file in "${patches[@]}"; do
    echo "applying $(basename "$file")" >&2
    if ! patch -d "$tree" -p1 --forward --batch --quiet < "$file" >&2; then
      echo "patch $(basename "$file") does not apply to $tree" >&2
      rm -f "$tree/.fetched" # the tree is neither pristine nor patched: unpack it again next time
      exit 1
    fi
  done
  echo "$wanted" > "$tree/.fetched"
}

sources_kept() {
  [ -f "$dsc" ] || return 1
  local file
  for file in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dsc"); do
    [ -f "$deps/$file" ] || return 1
  done
}

# Unpacks the kept source package (dpkg-source checks the tarballs against the
# source description, whose own checksum is checked first).
unpack() {
  local actual
  actual=$(sha256sum "$dsc" | cut -d' ' -f1)
  if [ "$actual" != "$expected" ]; then
    echo "checksum mismatch for $dsc: $actual, expected $expected" >&2
    exit 1
  fi
  local work="$deps/unpack"
  rm -rf "$work" "$tree"
  (cd "$deps" && dpkg-source --no-copy -x "$dsc" "$work" >&2)
  mv "$work" "$tree"
  : > "$tree/.fetched"
}

fetch() {
  local apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc" "$deps"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-trixie-stable.gpg,/usr/share/keyrings/debian-archive-trixie-automatic.gpg] http://deb.debian.org/debian trixie main" \
    > "$apt_dir/etc/sources.list"

  local apt_opts=(
    -o Dir::Etc::sourcelist="$apt_dir/etc/sources.list"
    -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o Dir::Cache::archives="$apt_dir/archives"
    -o APT::Get::List-Cleanup=0
  )

  apt-get "${apt_opts[@]}" update -q >&2
  local work="$deps/src"
  rm -rf "$work"; mkdir -p "$work"
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only --only-source "juce=$version" >&2)
  [ -f "$work/juce_${version}.dsc" ] || { echo "juce source description missing: $work/juce_${version}.dsc" >&2; exit 1; }
  # Keep the source package beside the tree: a new patch set unpacks it again.
  mv "$work"/* "$deps/"
  rm -rf "$work"
}

if [ -f "$tree/CMakeLists.txt" ] && [ -f "$tree/.fetched" ]; then
  stamp=$(cat "$tree/.fetched")
  if [ "$stamp" = "$wanted" ]; then
    echo "$tree"
    exit 0
  fi
  if [ -z "$stamp" ]; then
    # Unpacked before patches were applied here: still pristine.
    apply_patches
    echo "$tree"
    exit 0
  fi
fi

sources_kept || fetch
unpack
apply_patches
echo "$tree"
