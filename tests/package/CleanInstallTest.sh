#!/usr/bin/env bash
# The package on a clean Debian 12, started as a user starts it. Builds the .deb from a
# build folder, makes a minimal Debian 12 root with mmdebstrap from the archive apt uses,
# installs the package there with apt (its dependencies come from the archive: nothing
# else is added but Xvfb for a screen), and inside that root, under Xvfb, starts the
# Standalone twice as a user of that machine would: by name from the home folder, and
# with the command of its menu entry (the .desktop file's Exec= line). Each time the
# page must load (the plug-in's log shows the page asking for the library) and a
# screenshot of the window goes to the artefacts folder. Needs root and the network to
# Debian's archive; takes several minutes, so it is not part of scripts/test.sh.
#   CleanInstallTest.sh <build folder> [artefacts folder]
set -euo pipefail

build=$(realpath "$1")
artefacts=$(realpath -m "${2:-$build/test-artifacts}")
work=$(mktemp -d /var/tmp/vokel-clean-install.XXXXXX)
root="$work/root"
mounted=()
cleanup() {
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artefacts"
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root (mmdebstrap and chroot)"
command -v mmdebstrap > /dev/null || fail "mmdebstrap is missing (apt-get install mmdebstrap)"

(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.out" 2>&1) || { cat "$work/cpack.out"; fail "cpack failed"; }
deb=$(ls "$work"/out/vokel-plugin-beta_*.deb)
echo "package: $(basename "$deb")"

# The archive this machine's apt uses (the first deb.debian.org-like URI of its sources).
mirror=$( (grep -hoE '^(URIs:|deb) +https?://[^ ]+/debian/?' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true) \
  | head -1 | awk '{print $2}')
mirror=${mirror:-http://deb.debian.org/debian}
echo "making a minimal Debian 12 root from $mirror"
mmdebstrap --variant=minbase --include=ca-certificates bookworm "$root" "$mirror" > "$work/mmdebstrap.out" 2>&1 \
  || { tail -30 "$work/mmdebstrap.out"; fail "mmdebstrap failed"; }

for m in proc sys dev dev/pts dev/shm; do
  mount --bind "/$m" "$root/$m"
  mounted=("$root/$m" "${mounted[@]}")
done
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_root sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/$(basename "$deb") xvfb xauth x11-apps imagemagick" \
  > "$work/apt.out" 2>&1 || { tail -30 "$work/apt.out"; fail "apt could not install the package"; }
echo "installed: $(in_root dpkg-query -W -f='${Package} ${Version}' vokel-plugin-beta)"
in_root useradd -m producer
menu_command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/vokel-plugin-beta.desktop" | sed -E 's/ ?%[a-zA-Z]//g')

# Starts the Standalone with a command line run by the user's shell in their home folder
# and waits (at most 90 s) for the page to ask for the library.
start_as_user() {
  local name=$1 command=$2
  echo "$name: started as: $command"
  in_root rm -rf /home/producer/Music
  in_root su - producer -c "cd ~ && xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '
    $command > /tmp/$name.out 2>&1 & app=\$!
    for i in \$(seq 450); do
      grep -qs \"API_RESPONSE library\" ~/Music/Tarvelo/diagnostics.log && break
      kill -0 \$app 2>/dev/null || break
      sleep 0.2
    done
    sleep 1
    import -window root /tmp/$name.png 2>/dev/null
    kill \$app 2>/dev/null; wait \$app 2>/dev/null; true'" || true
  cp "$root/tmp/$name.png" "$artefacts/clean-install-$name.png" 2>/dev/null || true
  if ! grep -qs "API_RESPONSE library" "$root/home/producer/Music/Tarvelo/diagnostics.log"; then
    tail -20 "$root/tmp/$name.out" 2>/dev/null || true
    fail "$name: the page never loaded"
  fi
  echo "$name: the page loaded"
}
start_as_user by-name vokel-plugin-beta
start_as_user menu-entry "$menu_command"
echo "PASS: on a clean Debian 12 the package installs and its Standalone shows its page, by name and from the menu"
