#!/usr/bin/env bash
# The Debian package, as a producer installs it: cpack builds the .deb from this
# build folder; its control data must declare what the plug-in opens at run
# time; unpacked into a scratch root it must hold the VST3 bundle, the
# Standalone with its page, the menu entry and the icon; and the unpacked
# Standalone, started as a user starts it (by name through PATH, and by its menu
# entry's command) from the home folder, with every unversioned ".so" link refused
# (a machine without -dev packages), must load its page. Screenshots of
# that window at scale 1 and 2 go to the test artefacts (it runs on a screen of
# its own, tall enough for the window at scale 2).
#   PackageTest.sh <build folder> <no-dev-links preload> <artefacts folder>
set -euo pipefail

build=$1
preload=$2
artefacts=$3
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artefacts"

fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.out" 2>&1) || { cat "$work/cpack.out"; fail "cpack failed"; }
deb=$(ls "$work"/out/vokel-plugin-beta_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

info=$(dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Section)
echo "$info"
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libx11-6 libc6 libvorbisfile3 libflac12 libfreetype6 libaubio5 libebur128-1 libsoxr0; do
  grep -qE "(^|, )$needed( |,|$)" <<< "$depends" || fail "Depends lacks $needed: $depends"
done
grep -q -- "-dev" <<< "$depends" && fail "Depends names a development package: $depends"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in "usr/lib/vst3/Vokel Plugin Beta.vst3/Contents/x86_64-linux/Vokel Plugin Beta.so" \
            "usr/lib/vst3/Vokel Plugin Beta.vst3/Contents/Resources/ui/index.html" \
            "usr/lib/vokel-plugin-beta/Standalone/Vokel Plugin Beta" \
            "usr/lib/vokel-plugin-beta/Resources/ui/index.html" \
            "usr/share/applications/vokel-plugin-beta.desktop" \
            "usr/share/icons/hicolor/scalable/apps/vokel-plugin-beta.svg" \
            "usr/share/doc/vokel-plugin-beta/copyright"; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
[ -x "$root/usr/bin/vokel-plugin-beta" ] || fail "/usr/bin/vokel-plugin-beta does not lead to the Standalone"
for binary in "usr/lib/vst3/Vokel Plugin Beta.vst3/Contents/x86_64-linux/Vokel Plugin Beta.so" \
              "usr/lib/vokel-plugin-beta/Standalone/Vokel Plugin Beta"; do
  readelf -S "$root/$binary" | grep -q "\.debug_info" && fail "/$binary carries debugging information"
done
desktop-file-validate "$root/usr/share/applications/vokel-plugin-beta.desktop" || fail "the menu entry is not valid"
unexpected=$(cd "$root" && find . -type f | grep -vE '^\./usr/(lib/vst3/Vokel Plugin Beta\.vst3|lib/vokel-plugin-beta|share/applications|share/icons|share/doc/vokel-plugin-beta)/' || true)
[ -z "$unexpected" ] || fail "files the package should not carry: $unexpected"
echo "unpacked: $(cd "$root" && find . -type f | wc -l) files, $(du -sh "$root" | cut -f1)"

# Starts the unpacked Standalone at a GDK scale with a command line run by a shell in
# the home folder (as a terminal or a menu runs it), waits for its page to ask for the
# library and takes a screenshot of its window.
run_standalone() {
  local scale=$1 command=$2 home="$work/home-$1" log start window
  mkdir -p "$home"
  log="$home/Music/Tarvelo/diagnostics.log"
  echo "scale $scale: started as: $command"
  (cd "$home" && HOME="$home" XDG_CONFIG_HOME= GDK_SCALE="$scale" LD_PRELOAD="$preload" \
    NO_DEV_LINKS_LOG="$work/dlopen-$scale.log" PATH="$root/usr/bin:$PATH" exec sh -c "exec $command") \
    > "$work/standalone-$scale.out" 2>&1 &
  pid=$!
  start=$(date +%s)
  until grep -qs "API_RESPONSE library" "$log"; do
    kill -0 "$pid" 2>/dev/null || { tail -20 "$work/standalone-$scale.out"; fail "scale $scale: the Standalone ended early"; }
    [ $(( $(date +%s) - start )) -lt 60 ] || { tail -20 "$log" 2>/dev/null; fail "scale $scale: the page asked for no library within 60 s"; }
    sleep 0.2
  done
  echo "scale $scale: the page asked for the library after $(( $(date +%s) - start )) s"
  grep -q "^refused libwebkit2gtk" "$work/dlopen-$scale.log" && fail "scale $scale: WebKitGTK was asked for by its -dev name"
  # The window, once mapped: the outermost one of that name that is at least as wide
  # as the page (JUCE keeps a small hidden window of the same name).
  window="" width=0
  start=$(date +%s)
  while [ -z "$window" ] && [ $(( $(date +%s) - start )) -lt 60 ]; do
    read -r window width < <(xwininfo -root -tree 2>/dev/null | grep '"Vokel Plugin Beta"' \
      | sed -E 's/^ *(0x[0-9a-f]+) .*\) +([0-9]+)x[0-9]+\+.*/\1 \2/' | awk '$2 >= 410 { print; exit }') || true
    [ -n "$window" ] || sleep 0.2
  done
  [ -n "$window" ] || fail "scale $scale: no window named Vokel Plugin Beta"
  echo "scale $scale: the window is $width px wide"
  [ "$width" -ge $(( 410 * scale )) ] || fail "scale $scale: the window is narrower than the page at that scale"
  # The web view's child (a GTK program) must draw at the window's scale, not at one of its own.
  local child child_scale
  child=$(pgrep -P "$pid" -f -- "--juce-gtkwebkitfork-child" | head -1 || true)
  [ -n "$child" ] || fail "scale $scale: no web view child below the Standalone"
  child_scale=$(tr '\0' '\n' < "/proc/$child/environ" | sed -n 's/^GDK_SCALE=//p')
  echo "scale $scale: the web view's child draws at GDK_SCALE=$child_scale"
  [ "$child_scale" = "$scale" ] || fail "scale $scale: the web view's child draws at ${child_scale:-its own scale}"
  sleep 1 # lets the page paint the list it asked for; the screenshot is for looking at, not a pass condition
  import -window "$window" "$artefacts/standalone-scale-$scale.png" || echo "scale $scale: no screenshot"
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
}
# By name, as the README says; then as the menu entry says (its Exec= line, without
# field codes).
run_standalone 1 vokel-plugin-beta
menu_command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/vokel-plugin-beta.desktop" | sed -E 's/ ?%[a-zA-Z]//g')
run_standalone 2 "$menu_command"
echo "PASS: the package installs the plug-in and a Standalone that shows its page"
