#!/usr/bin/env bash
# The plug-in's window shows its page on a machine with the run-time packages
# only: the built VST3 is opened in a VST3 host with every dlopen of an
# unversioned ".so" link (what the -dev packages add) refused, and the page must
# still report its first list painted. The libraries it asked for are printed.
#   RuntimeLibrariesTest.sh <tarvelo-window-host> <no-dev-links preload>
set -euo pipefail

host=$1
preload=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

fail() { echo "FAIL: $*"; exit 1; }

status=0
HOME="$work/home" XDG_CONFIG_HOME= NO_DEV_LINKS_LOG="$work/dlopen.log" LD_PRELOAD="$preload" \
  "$host" --packs 3 --opens 1 --timeout 120 > "$work/host.out" 2>&1 || status=$?
cat "$work/host.out"
echo "-- bare library names asked for (host, plug-in, web view child):"
sort "$work/dlopen.log" 2>/dev/null | uniq -c || true

[ "$status" = 0 ] || fail "the host ended with status $status"
grep -q "^opening 1 (scans):" "$work/host.out" || fail "the page never reported its first list"
for lib in libgtk-3.so.0 libglib-2.0.so.0 libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0; do
  grep -qx "opened $lib" "$work/dlopen.log" || fail "$lib was not opened by its versioned name"
done
echo "PASS: the page showed with the development links hidden"
