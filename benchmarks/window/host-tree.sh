# Sourced by the benchmarks that run tarvelo-window-host with an audio thread and measure its
# processes; they set host_pid (the host) and work (their folder, the host's output in
# $work/host.out).

# Polls a condition every 100 ms for up to a minute: wait_for <what> <command ...>.
wait_for() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  echo "gave up waiting for $what"; cat "$work/host.out"; exit 1
}

# Every process of the host's tree: the host, the web view's child and WebKit's processes.
tree() {
  local pids=("$host_pid") i=0 child
  while [ $i -lt ${#pids[@]} ]; do
    for child in $(cat /proc/"${pids[$i]}"/task/*/children 2> /dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
