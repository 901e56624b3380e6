#!/usr/bin/env bash
# The web view's child draws at the scale of the window it draws into. A VST3
# host that shows the plug-in at scale 1 is started with GDK_SCALE=2 (what a
# hi-DPI desktop gives every program): the child must still get GDK_SCALE=1,
# or the page would be laid out in half of its window.
#   ChildScaleTest.sh <tarvelo-window-host>
set -euo pipefail

host=$1
work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"

fail() { echo "FAIL: $*"; exit 1; }

HOME="$work/home" GDK_SCALE=2 "$host" --hold --packs 3 > "$work/host.out" 2>&1 &
host_pid=$!
start=$(date +%s)
until grep -q "window open, first list painted" "$work/host.out"; do
  kill -0 "$host_pid" 2>/dev/null || fail "the host ended early: $(tail -5 "$work/host.out")"
  [ $(( $(date +%s) - start )) -lt 60 ] || fail "no page within 60 s: $(tail -5 "$work/host.out")"
  sleep 0.2
done

child=$(pgrep -P "$host_pid" -f "_juce_linux_subprocess" | head -1 || true)
[ -n "$child" ] || fail "no web view child below the host"
scale=$(tr '\0' '\n' < "/proc/$child/environ" | sed -n 's/^GDK_SCALE=//p')
echo "host started with GDK_SCALE=2; its window's web view child draws at GDK_SCALE=${scale:-(unset)}"
[ "$scale" = 1 ] || fail "the child draws at a scale other than its window's"
echo "PASS"
