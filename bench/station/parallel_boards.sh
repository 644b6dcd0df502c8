#!/usr/bin/env bash
# Whether a station hides its boards behind each other: whole `varlo station`
# processes running one plan (load the example steps, run "Sensor check",
# grab FRAMES pictures of a stream step and judge them) on one virtual board
# and on four at once. Each board is its own varlo-boardsim process with its
# picture link modelled at USB 3 rates (--picture-rate 400000000
# --picture-latency 150), so the boards' links are independent as USB
# boards' are. Rounds alternate one board and four boards; prints each
# round's seconds, the medians and their ratio (four boards over one).
#   bench/station/parallel_boards.sh BUILD_DIR [ROUNDS] [FRAMES] [STEP]
# STEP: "Front camera~01" (2592x1944 10-bit, the default) or "Preview"
# (640x480 8-bit).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
frames=${3:-10}
step=${4:-Front camera~01}
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/bench/support/bench_common.sh"
bench_workspace

serials=(PAR1 PAR2 PAR3 PAR4)
for s in "${serials[@]}"; do
  start_boardsim "$s" --picture-rate 400000000 --picture-latency 150 "$s"
done

cat >"$work/plan.toml" <<PLAN
name = "parallel boards"
steps = "$src/examples/steps/steps.cfg"

[[action]]
run = "Sensor check"

[[action]]
grab = "$step"
frames = $frames
mean = { "*" = [0.0, 1023.0] }
noise_max = 1023.0
PLAN

# Seconds of one whole process on the boards given.
run() {
  local args=() s t0 t1 status=0
  for s in "$@"; do args+=(--serial "$s"); done
  t0=$(date +%s%N)
  "$build/varlo" station "$work/plan.toml" "${args[@]}" --no-db --report "$work/reports" \
    >"$work/station.out" 2>&1 || status=$?
  t1=$(date +%s%N)
  [ "$status" = 0 ] || { cat "$work/station.out" >&2; exit 1; }
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
: >"$work/one"
: >"$work/four"
printf '%-6s %9s %9s   (seconds, %s pictures of "%s" a board)\n' round one four "$frames" "$step"
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    one=$(run PAR1); four=$(run "${serials[@]}")
  else
    four=$(run "${serials[@]}"); one=$(run PAR1)
  fi
  echo "$one" >>"$work/one"
  echo "$four" >>"$work/four"
  printf '%-6s %9s %9s\n' "$round" "$one" "$four"
done
one=$(median <"$work/one")
four=$(median <"$work/four")
printf '%-6s %9s %9s\n' median "$one" "$four"
awk -v a="$one" -v b="$four" 'BEGIN { printf "ratio  four boards / one board = %.3f\n", b / a }'
