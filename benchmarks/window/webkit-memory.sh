#!/usr/bin/env bash
# Memory of the plug-in's window on generated libraries: the built VST3 in a VST3 host
# (tarvelo-window-host --hold) under Xvfb, its window open until the whole library can be
# searched; then the resident (RSS) and proportional (PSS: shared pages divided among their
# users) memory of the host and of every process under it (the web view's helper and WebKit's
# web and network processes), once it has settled.
#   benchmarks/window/webkit-memory.sh [build-dir] [packs ...]   (default: build/release 1000 5000)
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
total_rss() { local t=0; for p in $(tree "$1"); do t=$((t + $(kb "$p" Rss))); done; echo "$t"; }

for packs in "${counts[@]}"; do
  hold_window "$build" "$work/home-$packs" "$packs" "$work/host"

  # Settled: at least 30 s after the library can be searched, the total RSS (PSS moves with other
  # processes that share the libraries) changed by less than 1 % over each of the last three
  # five-second steps (at most three minutes). The web process holds the garbage of reading the
  # library for some seconds after it can be searched (over a gigabyte at 5,000 packs), then gives
  # it back at once; read every second, its memory map (smaps_rollup walks it all) kept it from
  # doing so for minutes, so it is read every five.
  last=$(total_rss "$host_pid")
  steady=0
  waited=0
  while [ "$waited" -lt 180 ]; do
    sleep 5
    waited=$((waited + 5))
    now=$(total_rss "$host_pid")
    if [ $((now > last ? now - last : last - now)) -lt $((last / 100)) ]; then steady=$((steady + 5)); else steady=0; fi
    [ "$steady" -ge 15 ] && [ "$waited" -ge 30 ] && break
    last=$now
  done

  echo "== $packs packs, window open, whole library searchable, after ${waited} s, steady for ${steady} s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-28s %10s %10s\n' process RSS PSS
  rss_sum=0
  pss_sum=0
  for p in $(tree "$host_pid"); do
    rss=$(kb "$p" Rss)
    pss=$(kb "$p" Pss)
    rss_sum=$((rss_sum + rss))
    pss_sum=$((pss_sum + pss))
    printf '%-28s %7d MB %7d MB\n' "$(cat /proc/"$p"/comm 2>/dev/null || echo "$p")" $((rss / 1024)) $((pss / 1024))
  done
  printf '%-28s %7d MB %7d MB\n' "together" $((rss_sum / 1024)) $((pss_sum / 1024))
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
done
