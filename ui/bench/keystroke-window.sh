#!/usr/bin/env bash
# Keystroke -> paint in the plug-in's own window (WebKitGTK, JavaScriptCore), beside the same page
# in headless Chromium, on one generated library.
#
#   ui/bench/keystroke-window.sh [build-dir] [packs] [rounds] [query]
#     (default: build/release 1000 3 "synth layer"; 1,000 packs are 40,000 clips)
#
# Builds this page with its keystroke timings (VITE_KEYSTROKE_TIMINGS=1), puts it into a copy of
# the built VST3 bundle (Contents/Resources/ui), and opens that bundle's window in
# tarvelo-window-host on a fresh HOME under Xvfb. keystroke-window.py then clicks the search box
# and types the query and deletes it again, `rounds` times, with XTEST key events, reading each
# key's paint back from the plug-in's diagnostic log. After that the development server serves
# the same page and library to headless Chromium, where keystroke-chromium.mjs does the same with
# the browser's own key events.
set -euo pipefail

ui=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$ui/../build/release}" && pwd)
packs=${2:-1000}
rounds=${3:-3}
query=${4:-synth layer}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$packs" "$rounds" "$query"
fi

bundle=$(find "$build/plugin" -maxdepth 4 -type d -name '*.vst3' | head -n 1)
[ -n "$bundle" ] || { echo "no VST3 bundle under $build/plugin"; exit 1; }
for tool in tarvelo-window-host tarvelo-devserver; do
  [ -x "$build/tools/$tool" ] || { echo "no $build/tools/$tool"; exit 1; }
done

work=$(mktemp -d)
host_pid=""
server_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== the page, with its keystroke timings"
(cd "$ui" && VITE_KEYSTROKE_TIMINGS=1 npx vite build --outDir "$work/ui" --emptyOutDir --logLevel warn)
mkdir -p "$work/bundle"
cp -a "$bundle" "$work/bundle/"
copy="$work/bundle/$(basename "$bundle")"
rm -rf "$copy/Contents/Resources/ui"
cp -a "$work/ui" "$copy/Contents/Resources/ui"

home="$work/home"
echo "== the plug-in's window: $packs packs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck source=../../benchmarks/window/held-window.sh
. "$ui/../benchmarks/window/held-window.sh"
hold_window "$build" "$home" "$packs" "$work/host" --bundle "$copy"
python3 "$ui/bench/keystroke-window.py" "$home/Music/Tarvelo/diagnostics.log" --query "$query" --rounds "$rounds"
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=""

echo "== the same page and library in headless Chromium (development server)"
HOME="$home" "$build/tools/tarvelo-devserver" --library "$home/Music/Tarvelo/Library" --port 0 --ui "$work/ui" > "$work/server" 2>&1 &
server_pid=$!
for _ in $(seq 600); do grep -q "^listening on http://127.0.0.1:" "$work/server" && break; sleep 0.1; done
base=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/server") || { echo "the development server did not start: $(cat "$work/server")"; exit 1; }
node "$ui/bench/keystroke-chromium.mjs" "$base" "$query" "$rounds"
