#!/usr/bin/env bash
# The plug-in's window on generated libraries: the built VST3 in a VST3 host
# (tools/windowhost, tarvelo-window-host) under Xvfb, beside the development server serving the
# same page and library to headless Chromium. Each library is opened in a first session (which
# scans it), then in new sessions from its index, the host settling 3 s after preparing the
# plug-in: without a web view process made ahead (VOKEL_WEBVIEW_AHEAD=0) and with one,
# alternately, twice each.
#   benchmarks/window/bench-window.sh [build-dir] [packs ...]   (default: build/release 100 1000)
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 1000)

work=$(mktemp -d)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

run_x() { if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi; }

for packs in "${counts[@]}"; do
  echo "== $packs packs"
  home="$work/home-$packs"
  mkdir -p "$home"
  HOME="$home" run_x "$build/tools/tarvelo-window-host" --packs "$packs" --opens 2
  for round in 1 2; do
    for ahead in 0 1; do
      echo "-- new session from the index, round $round, web view process made ahead: $([ $ahead = 1 ] && echo yes || echo no) (load average $(cut -d' ' -f1-3 /proc/loadavg))"
      HOME="$home" VOKEL_WEBVIEW_AHEAD=$ahead run_x "$build/tools/tarvelo-window-host" --library-ready --opens 2 --settle 3 | grep '^opening'
    done
  done

  "$build/tools/tarvelo-devserver" --library "$home/Music/Tarvelo/Library" --port 0 --ui "$build/ui" > "$work/server" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do grep -q "^listening on http://127.0.0.1:" "$work/server" && break; sleep 0.1; done
  base=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/server") || { echo "the development server did not start: $(cat "$work/server")"; exit 1; }
  HOME="$home" node "$here/benchmarks/window/devserver-reference.mjs" "$base" 3
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
done
