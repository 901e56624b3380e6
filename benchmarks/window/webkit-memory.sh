#!/usr/bin/env bash
# Memory of the plug-in's window on generated libraries: the built VST3 in a VST3 host
# (tarvelo-window-host --hold) under Xvfb, its window open until the whole library can be
# searched; then the resident (RSS) and proportional (PSS: shared pages divided among their
# users) memory of the host and of every process under it (the web view's helper and WebKit's
# web and network processes), once it has settled.
#   benchmarks/window/webkit-memory.sh [build-dir] [packs ...]   (default: build/release 1000 5000)
# VOKEL_BUNDLES="A.vst3:B.vst3" measures each of those VST3 bundles in turn (same host, same
# library size, one after the other) instead of the build's own; VOKEL_BENCH_LIBRARIES: see
# held-window.sh.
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

bundles=()
[ -n "${VOKEL_BUNDLES:-}" ] && IFS=: read -r -a bundles <<< "$VOKEL_BUNDLES"
[ ${#bundles[@]} -gt 0 ] || bundles=("")

for packs in "${counts[@]}"; do
for bundle in "${bundles[@]}"; do
  options=()
  [ -n "$bundle" ] && options=(--bundle "$bundle")
  rm -rf "$work/home-$packs"
  hold_window "$build" "$work/home-$packs" "$packs" "$work/host" "${options[@]}"

  # Settled: the total changed by less than 1 % over the last second (at most a minute).
  last=$(total_pss "$host_pid")
  for _ in $(seq 60); do
    sleep 1
    now=$(total_pss "$host_pid")
    [ $((now > last ? now - last : last - now)) -lt $((last / 100)) ] && break
    last=$now
  done

  echo "== $packs packs${bundle:+, $bundle}, window open, whole library searchable (load average $(cut -d' ' -f1-3 /proc/loadavg))"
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
done
