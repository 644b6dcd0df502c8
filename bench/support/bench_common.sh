# Shared by the bench scripts (sourced): a work folder with its own board
# directory, virtual boards started in it and stopped at exit, and medians.
#   bench_workspace            makes $work, exports XDG_RUNTIME_DIR/XDG_CONFIG_HOME
#                              into it, and removes it (and the boards) at exit
#   start_boardsim NAME ARG... starts varlo-boardsim ARG... (output in
#                              $work/NAME.out) and waits until its boards listen
#   median                     the median of the numbers on standard input
# Needs $build (the build folder).
bench_pids=()
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  [ -n "${work:-}" ] && rm -rf "$work"
}
bench_workspace() {
  work=$(mktemp -d)
  trap bench_cleanup EXIT
  export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}
start_boardsim() {
  local name=$1
  shift
  "$build/sim/varlo-boardsim" "$@" >"$work/$name.out" 2>&1 &
  bench_pids+=($!)
  local _
  for _ in $(seq 100); do grep -q '^ready' "$work/$name.out" && return 0; sleep 0.1; done
  echo "varlo-boardsim did not start: $(cat "$work/$name.out")" >&2
  exit 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
