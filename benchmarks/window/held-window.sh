# Sourced by the benchmarks that keep the plug-in's window open: hold_window starts
# tarvelo-window-host --hold in a fresh HOME (first-run tour done) on a generated library and
# returns once the page has painted its list and can search the whole library; host_pid is then
# the host's process. The caller kills it.
#   hold_window <build-dir> <home> <packs> <log file> [window host options ...]
# With VOKEL_BENCH_LIBRARIES=DIR, a library written before as DIR/L<packs> (by quit_benchmark,
# say: 20,000 packs take minutes to write) is linked into the HOME instead of being written;
# the HOME is fresh all the same, so there is no index and the window's session scans it.
hold_window() {
  local build=$1 home=$2 packs=$3 log=$4
  shift 4
  mkdir -p "$home/.config/VokelPluginBeta"
  echo '{ "onboardingCompleted": true }' > "$home/.config/VokelPluginBeta/settings.json"
  local written=()
  if [ -n "${VOKEL_BENCH_LIBRARIES:-}" ] && [ -d "$VOKEL_BENCH_LIBRARIES/L$packs" ]; then
    mkdir -p "$home/Music/Tarvelo"
    ln -s "$VOKEL_BENCH_LIBRARIES/L$packs" "$home/Music/Tarvelo/Library"
    written=(--library-ready)
  fi
  HOME="$home" "$build/tools/tarvelo-window-host" --hold --packs "$packs" --timeout 600 "${written[@]}" "$@" > "$log" 2>&1 &
  host_pid=$!
  for _ in $(seq 6000); do
    grep -q "^window open" "$log" && return 0
    kill -0 "$host_pid" 2>/dev/null || { echo "the window host ended: $(cat "$log")"; return 1; }
    sleep 0.1
  done
  echo "the window did not open in 600 s"
  return 1
}
