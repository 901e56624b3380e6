#!/usr/bin/env bash
# What the plug-in's window costs while a preview plays: the built VST3 in a VST3
# host (tools/windowhost, with a real-time audio thread) under Xvfb, on the demo
# library. A real pointer (xdotool) opens a pack and clicks a clip; then the CPU
# time of the host, the web view's child process and WebKit's processes is
# summed over a window of seconds, once with the window idle and once while
# the preview plays, side by side.
#   benchmarks/window/bench-playing-cpu.sh [build-dir] [seconds]   (default: build/release 8)
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
seconds=${2:-8}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$seconds"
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
log="$HOME/Music/Tarvelo/diagnostics.log"

"$build/tools/tarvelo-window-host" --hold --library-ready --audio > "$work/host.out" 2>&1 &
host_pid=$!

. "$here/benchmarks/window/host-tree.sh"
wait_for "the window" grep -q "window open" "$work/host.out"


# The host, WebKit's processes by their own names, and the web view's child (JUCE's program
# that runs WebKitGTK, started from a temporary file).
label() {
  local comm
  comm=$(tr -d '\n' < "/proc/$1/comm" 2> /dev/null | tr ' ' '_')
  if [ "$1" = "$host_pid" ]; then echo host
  elif [[ "$comm" == WebKit* ]]; then echo "$comm"
  else echo web-view-child; fi
}

# Prints "pid name ticks" for each process of the tree (user + system time, in clock ticks).
ticks() {
  local pid
  for pid in $(tree); do
    [ -r "/proc/$pid/stat" ] || continue
    # The name is in parentheses and may hold spaces: read the fields after it.
    awk -v pid="$pid" '{ sub(/^.*\) /, ""); print pid, $12 + $13 }' "/proc/$pid/stat" 2> /dev/null \
      | while read -r p t; do echo "$p $(label "$p") $t"; done
  done
}

hz=$(getconf CLK_TCK)
measure() { # label
  ticks > "$work/before"
  local start end
  start=$(date +%s.%N)
  sleep "$seconds"
  ticks > "$work/after"
  end=$(date +%s.%N)
  awk -v hz="$hz" -v start="$start" -v end="$end" -v label="$1" '
    BEGIN { wall = end - start }
    NR == FNR { before[$1] = $3; next }
    $1 in before { used = $3 - before[$1]; by[$2] += used; total += used }
    END {
      printf "%-8s %5.1f %% of one core over %.1f s:", label, 100 * total / hz / wall, wall
      for (name in by) if (by[name] > 0) printf "  %s %.1f %%", name, 100 * by[name] / hz / wall
      printf "\n"
    }' "$work/before" "$work/after"
}

sleep 2 # past the first paint of the list
measure "idle"

click() { xdotool mousemove "$1" "$2" click 1; }
played() { grep -q "\[LOAD\] file: " "$log"; }
# The first pack, then its first clip; again until a render loads, as the list may still be painting.
for _ in $(seq 20); do
  click 150 120; sleep 0.4; click 150 205
  for _ in $(seq 30); do played && break; sleep 0.1; done
  played && break
done
played || { echo "no preview started"; tail -20 "$log"; exit 1; }

sleep 1 # past the load and the first paint of the player
measure "playing"
