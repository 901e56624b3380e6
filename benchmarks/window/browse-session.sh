#!/usr/bin/env bash
# A producer's browsing session, for looking at what it costs: the built VST3 in a VST3
# host (tools/windowhost) under Xvfb, with a real-time audio thread whose transport
# rolls at a tempo and loops over the song's first bars, on the demo library. A real
# pointer (xdotool) opens the first pack and clicks its first clip; then the Down and Up
# keys pass its clips (auto-audition plays each), a key every 0.6 s, and the host's tempo
# changes once part-way. Prints the CPU of the host's process tree over the session, the
# host's resident memory as it went, what the log says of loads, stretches and loop
# jumps, and every file written under the fresh HOME's music folder and cache.
#   benchmarks/window/browse-session.sh [build-dir] [keys] [tempo] [then-tempo] [loop-bars]
#   (default: build/release 100 90 100 2)
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
keys=${2:-100}
tempo=${3:-90}
then_tempo=${4:-100}
loop_bars=${5:-2}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$keys" "$tempo" "$then_tempo" "$loop_bars"
fi
command -v xdotool > /dev/null || { echo "xdotool is missing (scripts/install-deps.sh installs it)"; exit 2; }

work=$(mktemp -d)
host_pid=""
cleanup() { [ -n "$host_pid" ] && kill "$host_pid" 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT

export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
mkdir -p "$HOME/.config/VokelPluginBeta"
echo '{ "onboardingCompleted": true }' > "$HOME/.config/VokelPluginBeta/settings.json"
"$build/tools/tarvelo-demo-library" "$HOME/Music/Tarvelo/Library" > /dev/null
{ find "$HOME/Music" "$HOME/.cache" -type f 2> /dev/null || true; } | sort > "$work/files-before"
log="$HOME/Music/Tarvelo/diagnostics.log"

# The tempo changes at about 60 % of the keys.
after=$(awk -v k="$keys" 'BEGIN { printf "%.0f", 5 + k * 0.6 * 0.6 }')
"$build/tools/tarvelo-window-host" --hold --library-ready --audio --tempo "$tempo" --play \
  --loop-bars "$loop_bars" --then-tempo "$then_tempo" --after "$after" > "$work/host.out" 2>&1 &
host_pid=$!

. "$here/benchmarks/window/host-tree.sh"
wait_for "the window" grep -q "window open" "$work/host.out"

ticks() { # the tree's user + system time, in clock ticks
  local pid sum=0 t
  for pid in $(tree); do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2> /dev/null || echo 0)
    sum=$((sum + t))
  done
  echo "$sum"
}
rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$host_pid/status"; }

played() { grep -q "\[LOAD\] file: " "$log"; }
for _ in $(seq 20); do
  xdotool mousemove 150 120 click 1; sleep 0.4; xdotool mousemove 150 205 click 1
  for _ in $(seq 30); do played && break; sleep 0.1; done
  played && break
done
played || { echo "no preview started"; tail -20 "$log"; exit 1; }

hz=$(getconf CLK_TCK)
start_ticks=$(ticks); start=$(date +%s.%N)
rss_min=$(rss_mb); rss_max=$rss_min
for i in $(seq "$keys"); do
  # Down twice, then Up twice: the selection passes a clip with every key.
  if [ $(((i - 1) % 4)) -lt 2 ]; then xdotool key Down; else xdotool key Up; fi
  sleep 0.6
  r=$(rss_mb); [ "$r" -lt "$rss_min" ] && rss_min=$r; [ "$r" -gt "$rss_max" ] && rss_max=$r
done
# Let the last clip and the new tempo play on for a while, as a producer listens.
sleep 10
end_ticks=$(ticks); end=$(date +%s.%N)

awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v s="$start" -v e="$end" \
  'BEGIN { printf "host tree: %.2f cores over %.1f s (%d keys, then 10 s listening)\n", t / hz / (e - s), e - s, '"$keys"' }'
echo "host resident memory: $rss_min-$rss_max MB"
grep -q "^tempo " "$work/host.out" && echo "host tempo changed: $(grep '^tempo ' "$work/host.out")"
echo "log: $(grep -c '\[LOAD\] file: ' "$log") loads, $(grep -c 'SYNC_JUMP' "$log") loop jumps followed," \
  "$(grep -ci 'abandon' "$log") stretches abandoned, $(grep -ci 'in key from' "$log") in key"
grep -i "in key from" "$log" | tail -n 2 || true
grep -iE "error|failed|crash" "$log" | head -n 5 || true
{ find "$HOME/Music" "$HOME/.cache" -type f 2> /dev/null || true; } | sort > "$work/files-after"
echo "files written under ~/Music and ~/.cache during the session:"
comm -13 "$work/files-before" "$work/files-after" | sed "s|$HOME|~|" | while read -r f; do
  echo "  $f ($(du -k "${f/#\~/$HOME}" 2> /dev/null | cut -f1) kB)"
done
