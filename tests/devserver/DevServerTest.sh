#!/usr/bin/env bash
# The development server on a demo library: real HTTP on 127.0.0.1 through the
# real resource provider, and the built-in page read by Debian's Chromium.
#   DevServerTest.sh <tarvelo-devserver> <tarvelo-demo-library>
set -euo pipefail

devserver=$1
demo=$2
work=$(mktemp -d)
export HOME="$work/home"
mkdir -p "$HOME"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

"$demo" "$work/library" > /dev/null
mkdir -p "$work/empty-ui" # an interface folder without index.html: the built-in page serves

"$devserver" --library "$work/library" --port 0 --ui "$work/empty-ui" > "$work/out" 2>&1 &
server_pid=$!
# Polled for up to 60 s: a busy machine may start it slowly.
for _ in $(seq 600); do grep -q "^listening on http://127.0.0.1:" "$work/out" && break; sleep 0.1; done
base=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/out") || fail "the server did not start: $(cat "$work/out")"

status() { curl -s -o /dev/null -w "%{http_code} %{content_type}" "$base$1"; }

[ "$(status api/library.json)" = "200 application/json" ] || fail "library route"
[ "$(status api/waveform-peaks)" = "200 application/json" ] || fail "peaks route"
[ "$(curl -s "${base}api/waveform-peaks")" = "[]" ] || fail "peaks before any preview"
cover="$work/library/Dust_95_2_0/Dust_95_2_0_Cover/cover.png"
escaped=$(printf '%s' "$cover" | sed 's|/|%2F|g')
[ "$(status "api/covers/$escaped")" = "200 image/png" ] || fail "escaped cover key"
[ "$(status "api/covers/$cover")" = "200 image/png" ] || fail "unescaped cover key"
# Escapes get the page (paths without a dot) or nothing, never the file.
for path in "api/audio/%2Fetc%2Fpasswd" "api/covers//etc/passwd" "..%2F..%2F..%2Fetc%2Fpasswd" "%2e%2e/%2e%2e/etc/passwd"; do
  if curl -s "$base$path" | grep -q "root:"; then fail "a file outside the allowed folders was served for $path"; fi
done
[ "$(curl -s "${base}api/global-settings.json" | tr -d '\r\n ' )" = '{"onboardingCompleted":false,"sidebarSide":"right","theme":"dark","language":"en","keepKey":true,"evenLoudness":true,"currentHostBpm":120}' ] \
  || fail "settings with the host tempo last"

# Similar sounds: the query reaches the provider; the answer waits for the clip's analysis.
clip=$(curl -s "${base}api/library.json" | python3 -c 'import json, sys; print(json.load(sys.stdin)["packs"][0]["elements"][0]["alcPath"])')
clip_escaped=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$clip")
similar=$(curl -s --max-time 60 "${base}api/similar.json?alcPath=$clip_escaped&limit=3")
[ "$(python3 -c 'import json, sys; a = json.loads(sys.argv[1]); print(len(a["elements"]), a["total"])' "$similar")" = "3 9" ] \
  || fail "similar sounds of $clip: $similar"
[ "$(curl -s "${base}api/similar.json?alcPath=%2Fetc%2Fpasswd" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["elements"]))')" = 0 ] \
  || fail "similar sounds of a path outside the library"

# Bind to loopback only.
port=${base##*:}; port=${port%/}
if curl -s -o /dev/null --max-time 2 "http://$(hostname -I 2>/dev/null | awk '{print $1}'):$port/" 2>/dev/null; then
  [ -z "$(hostname -I 2>/dev/null)" ] || fail "the server answers on a non-loopback address"
fi

# The built-in page in a real browser shows the library's counts.
dom=$(timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/chromium" --virtual-time-budget=5000 --dump-dom "$base" 2>/dev/null)
grep -q 'id="status">3 packs, 9 elements indexed<' <<< "$dom" || fail "the page shows no counts: $(grep -o 'id="status"[^<]*' <<< "$dom")"

echo "1 passed, 0 failed"
