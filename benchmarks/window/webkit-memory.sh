#!/usr/bin/env bash
# Memory of the plug-in's window on generated libraries: the built VST3 in a VST3 host
# (tarvelo-window-host --hold) under Xvfb, its window open until the whole library can be
# searched; then the resident (RSS) and proportional (PSS: shared pages divided among their
# users) memory of the host and of every process under it (the web view's helper and WebKit's
# web and network processes), once it has settled. First, for each library, the host whose
# window is never opened (tarvelo-window-host --hold --no-window): without a web view process
# made ahead (VOKEL_WEBVIEW_AHEAD=0) and with the one it readies.
#   benchmarks/window/webkit-memory.sh [build-dir] [packs ...]   (default: build/release 1000 5000)
# VOKEL_BUNDLES="A.vst3:B.vst3" measures each of those VST3 bundles in turn (same host, same
# library size, one after the other) with the window open, instead of the build's own;
# VOKEL_BENCH_LIBRARIES: see held-window.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 5000)

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "${counts[@]}"
fi

. "$here/benchmarks/window/held-window.sh"
work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The process and all under it, one pid a line.
tree() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
kb() { local v; v=$(awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null); echo "${v:-0}"; }
total_pss() { local t=0; for p in $(tree "$1"); do t=$((t + $(kb "$p" Pss))); done; echo "$t"; }

total_rss() { local t=0; for p in $(tree "$1"); do t=$((t + $(kb "$p" Rss))); done; echo "$t"; }

# Settled: at least `min_wait` s (30 with the window open: after the library can be searched)
# and until the total RSS (PSS moves with other processes that share the libraries) changed by
# less than 1 % over each of the last three five-second steps (at most three minutes). The web
# process holds the garbage of reading the library for some seconds after it can be searched
# (over a gigabyte at 5,000 packs), then gives it back at once; read every second, its memory
# map (smaps_rollup walks it all) kept it from doing so for minutes, so it is read every five.
settle() {
  local min_wait=${1:-30} last now
  last=$(total_rss "$host_pid")
  steady=0
  waited=0
  while [ "$waited" -lt 180 ]; do
    sleep 5
    waited=$((waited + 5))
    now=$(total_rss "$host_pid")
    if [ $((now > last ? now - last : last - now)) -lt $((last / 100)) ]; then steady=$((steady + 5)); else steady=0; fi
    [ "$steady" -ge 15 ] && [ "$waited" -ge "$min_wait" ] && break
    last=$now
  done
}

report() {
  printf '%-28s %10s %10s\n' process RSS PSS
  local rss_sum=0 pss_sum=0 rss pss p
  for p in $(tree "$host_pid"); do
    rss=$(kb "$p" Rss)
    pss=$(kb "$p" Pss)
    rss_sum=$((rss_sum + rss))
    pss_sum=$((pss_sum + pss))
    printf '%-28s %7d MB %7d MB\n' "$(cat /proc/"$p"/comm 2>/dev/null || echo "$p")" $((rss / 1024)) $((pss / 1024))
  done
  printf '%-28s %7d MB %7d MB\n' "together" $((rss_sum / 1024)) $((pss_sum / 1024))
}

for packs in "${counts[@]}"; do
  for ahead in 0 1; do
    home="$work/never-$packs-$ahead"
    mkdir -p "$home"
    HOME="$home" VOKEL_WEBVIEW_AHEAD=$ahead "$build/tools/tarvelo-window-host" --hold --no-window --packs "$packs" > "$work/host" 2>&1 &
    host_pid=$!
    log="$home/Music/Tarvelo/diagnostics.log"
    # Ready: the plug-in held without a window; with a process made ahead, its WebKit web process up.
    for _ in $(seq 1200); do
      if grep -q "^plug-in ready, no window" "$work/host" \
        && { [ $ahead = 0 ] || { grep -q "ahead: web view process" "$log" 2>/dev/null && tree "$host_pid" | xargs -r ps -o comm= -p | grep -q WebKitWebProc; }; }; then
        break
      fi
      kill -0 "$host_pid" 2>/dev/null || { echo "the window host ended: $(cat "$work/host")"; exit 1; }
      sleep 0.1
    done
    settle 0
    echo "== $packs packs, window never opened, web view process made ahead: $([ $ahead = 1 ] && echo yes || echo no) (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    report
    kill "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
  done
done

bundles=()
[ -n "${VOKEL_BUNDLES:-}" ] && IFS=: read -r -a bundles <<< "$VOKEL_BUNDLES"
[ ${#bundles[@]} -gt 0 ] || bundles=("")

for packs in "${counts[@]}"; do
  for bundle in "${bundles[@]}"; do
    options=()
    [ -n "$bundle" ] && options=(--bundle "$bundle")
    rm -rf "$work/home-$packs"
    hold_window "$build" "$work/home-$packs" "$packs" "$work/host" "${options[@]}"

    settle 30
    echo "== $packs packs${bundle:+, $bundle}, window open, whole library searchable, after ${waited} s, steady for ${steady} s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    report
    kill "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
  done
done
