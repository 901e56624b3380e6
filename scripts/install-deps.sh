#!/usr/bin/env bash
# Installs every Debian package the build, the plug-in and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libxtst-dev libglu1-mesa-dev mesa-common-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libvorbis-dev libogg-dev libflac-dev zlib1g-dev libpng-dev libjpeg-dev
  vorbis-tools libsoxr-dev libcpp-httplib-dev librubberband-dev rubberband-cli libaubio-dev libebur128-dev
  lmms-common libeigen3-dev
  python3 python3-gi-cairo curl procps desktop-file-utils mmdebstrap
  ardour
  xvfb xauth x11-apps x11-utils xdotool imagemagick
  nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The nodejs package of some images ships npm inside it; Debian's own splits it out.
command -v npm >/dev/null || { $SUDO apt-get install -y -q --no-install-recommends npm; }
