#!/usr/bin/env bash
# No thread of the web view's processes runs in a real-time scheduling class.
# WebKit asks SCHED_RR for some of its threads wherever it may (root, or a user
# with a real-time priority limit, as audio users often have); one of them busy
# with a large message held a core from the host's message thread for 120 ms.
# Run as root (as CI is), this fails without the child's lowered rights.
#   NoRealtimeTest.sh <tarvelo-window-host>
set -euo pipefail

host=$1
work=$(mktemp -d)
host_pid=""
cleanup() { [ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done
}

export HOME="$work/home"
mkdir -p "$HOME"
# A library of 100 packs: the page's list and its 3.6 MB library cross the web view's IPC.
"$host" --hold --packs 100 > "$work/host.out" 2>&1 &
host_pid=$!
for _ in $(seq 1200); do
  grep -q "window open" "$work/host.out" && break
  kill -0 "$host_pid" 2>/dev/null || { echo "FAIL: the host ended early: $(tail -5 "$work/host.out")"; exit 1; }
  sleep 0.1
done
grep -q "window open" "$work/host.out" || { echo "FAIL: no page within 120 s: $(tail -5 "$work/host.out")"; exit 1; }

checked=0
realtime=""
for pid in $(descendants "$host_pid"); do
  for task in /proc/"$pid"/task/*; do
    # The policy is field 41 of stat, counted after the name in parentheses (which may hold spaces).
    policy=$(sed -E 's/.*\) //' "$task/stat" 2> /dev/null | awk '{ print $39 }') || continue
    [ -n "$policy" ] || continue
    checked=$((checked + 1))
    if [ "$policy" = 1 ] || [ "$policy" = 2 ]; then
      realtime+=" $(cat /proc/"$pid"/comm 2>/dev/null)/$(cat "$task/comm" 2>/dev/null) (policy $policy)"
    fi
  done
done
echo "threads of the web view's processes checked: $checked (running as uid $(id -u), rtprio limit $(ulimit -r))"
[ "$checked" -gt 10 ] || { echo "FAIL: too few threads found below the host"; exit 1; }
[ -z "$realtime" ] || { echo "FAIL: real-time threads:$realtime"; exit 1; }
echo "no real-time thread"
