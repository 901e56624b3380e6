#!/usr/bin/env bash
# The web view's child process ends with its host. The Standalone, a VST3 host
# with the plug-in's window open, and one that never opens it (its web view process
# made ahead running), are killed with SIGKILL once the page or that process runs;
# within 5 s no process of their web view may be left (a zombie waiting for init to
# reap it counts as gone).
#   ChildExitTest.sh <Standalone binary> <tarvelo-window-host>
set -euo pipefail

standalone=$1
host=$2
work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null
  for p in $(cat "$work"/*.pids 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }
now_ms() { date +%s%3N; }

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done
}

alive() {
  local p state
  for p in "$@"; do
    # The state follows the command name in parentheses, which may hold spaces.
    state=$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$p/stat" 2>/dev/null) || continue
    [ "$state" = Z ] || echo "$p"
  done
}

# Starts a host, waits for its web view (the child and WebKit's web process), kills
# the host and polls until every process below it has gone.
check() {
  local name=$1 marker=$2; shift 2
  export HOME="$work/home-$name"
  mkdir -p "$HOME"
  "$@" > "$work/$name.out" 2>&1 &
  host_pid=$!

  local kids="" start
  start=$(now_ms)
  while [ $(( $(now_ms) - start )) -lt 60000 ]; do
    kids=$(descendants "$host_pid")
    if [ -n "$kids" ] && ps -o args= -p $kids | grep -q -- "$marker" && ps -o args= -p $kids | grep -q WebKitWebProcess; then
      break
    fi
    kill -0 "$host_pid" 2>/dev/null || fail "$name: the host ended early: $(tail -5 "$work/$name.out")"
    sleep 0.1
  done
  ps -o args= -p $kids 2>/dev/null | grep -q WebKitWebProcess \
    || fail "$name: no web view within 60 s; processes below the host: $(ps -o pid=,args= -p ${kids:-0} 2>/dev/null)"
  echo "$kids" > "$work/$name.pids"
  echo "$name: web view up: $(ps -o pid=,comm= -p $kids | tr -s ' \n' ' ')"

  kill -9 "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  local killed left previous seen="" p
  declare -A names
  # A process may end between the listing and this look: set -e must not end the test then.
  for p in $kids; do names[$p]=$(ps -o comm= -p "$p" || echo "(gone)"); done
  killed=$(now_ms)
  # shellcheck disable=SC2086
  left=$(alive $kids)
  while [ -n "$left" ] && [ $(( $(now_ms) - killed )) -lt 5000 ]; do
    sleep 0.05
    previous=$left
    # shellcheck disable=SC2086
    left=$(alive $kids)
    for p in $previous; do
      grep -qx "$p" <<< "$left" || seen+="${names[$p]} $(( $(now_ms) - killed )) ms, "
    done
  done
  echo "$name: gone after SIGKILL of the host: ${seen:-all at once}"
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    fail "$name: 5 s after SIGKILL of the host these still run: $(ps -o pid=,stat=,pcpu=,args= -p $(echo $left) | cut -c1-160)"
  fi
  echo "$name: every process of the web view gone $(( $(now_ms) - killed )) ms after SIGKILL of the host"
}

check standalone --juce-gtkwebkitfork-child "$standalone"
check vst3-host _juce_linux_subprocess "$host" --hold --packs 3
# The web view process made ahead, which no window has taken: it runs on a thread of the
# host's own, not its message thread, and must end with the host all the same.
check vst3-host-ahead _juce_linux_subprocess "$host" --hold --no-window --packs 3

echo "3 passed, 0 failed"
