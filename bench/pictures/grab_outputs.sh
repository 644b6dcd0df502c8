#!/usr/bin/env bash
# What keeping pictures costs `varlo grab`: whole `varlo grab --frames N`
# processes on a virtual board whose picture link is modelled at USB 3 rates
# (varlo-boardsim --picture-rate 400000000 --picture-latency 150), with the
# example's 2592x1944 10-bit step "Front camera~01" (FORMAT 5). Each round
# runs, in turn: -o raw files, --dng files, -o raw files with --metadata,
# -o raw files with --stats, each round starting at the next of them (a run
# does not always follow the same other). The files go to a directory in
# TMPDIR (TMPDIR=/dev/shm leaves the disk and its write-back out). Prints the frames per second of each round,
# then the medians and their ratios to the raw files' rate; then the
# process's processor time (user and system) per picture, whose medians
# show what each output costs also on a machine busy with other work.
#   bench/pictures/grab_outputs.sh BUILD_DIR [ROUNDS] [FRAMES]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-7}
frames=${3:-60}
src=$(cd "$(dirname "$0")/../.." && pwd)
steps=$src/examples/steps/steps.cfg
source "$src/bench/support/bench_common.sh"
bench_workspace
start_boardsim sim --picture-rate 400000000 --picture-latency 150 GRAB1

kinds=(raw dng metadata stats)
# Frames per second of one whole process: its pictures over its wall time
# (start, load, grab, files written, exit).
run() {
  local kind=$1 out=$work/out
  rm -rf "$out" && mkdir "$out"
  local args=(-o "$out/f-%04d.raw")
  case $kind in
    dng) args=(--dng "$out/f-%04d.dng") ;;
    metadata) args+=(--metadata "$out/records.jsonl") ;;
    stats) args+=(--stats) ;;
  esac
  local t0 t1 status=0
  t0=$(date +%s%N)
  { TIMEFORMAT='%3U %3S'; time "$build/varlo" open load "$steps" run "Front camera~01" grab --frames "$frames" \
      "${args[@]}" >"$work/grab.out" 2>&1 || status=$?; } 2>"$work/time"
  t1=$(date +%s%N)
  [ "$status" = 0 ] || { cat "$work/grab.out" >&2; exit 1; }
  read -r user system <"$work/time"
  awk -v n="$frames" -v ns=$((t1 - t0)) -v u="$user" -v s="$system" \
    'BEGIN { printf "%.2f %.2f\n", n / (ns / 1e9), (u + s) * 1000 / n }'
}
for kind in "${kinds[@]}"; do : >"$work/$kind"; : >"$work/$kind.cpu"; done
printf '%-6s' round; for kind in "${kinds[@]}"; do printf ' %9s' "$kind"; done; echo '   (frames/s)'
for round in $(seq "$rounds"); do
  printf '%-6s' "$round"
  for i in 0 1 2 3; do
    kind=${kinds[$(((round + i) % 4))]}
    out=$(run "$kind") || exit 1
    read -r rate cpu <<<"$out"
    echo "$rate" >>"$work/$kind"
    echo "$cpu" >>"$work/$kind.cpu"
  done
  for kind in "${kinds[@]}"; do printf ' %9s' "$(tail -n 1 "$work/$kind")"; done
  echo
done
raw=$(median <"$work/raw")
printf '%-6s' median
for kind in "${kinds[@]}"; do printf ' %9s' "$(median <"$work/$kind")"; done
echo
printf '%-6s' ratio
for kind in "${kinds[@]}"; do
  awk -v r="$raw" -v k="$(median <"$work/$kind")" 'BEGIN { printf " %9.3f", k / r }'
done
echo
raw=$(median <"$work/raw.cpu")
printf '%-6s' cpu_ms
for kind in "${kinds[@]}"; do printf ' %9s' "$(median <"$work/$kind.cpu")"; done
echo '   (median processor time per picture)'
printf '%-6s' ratio
for kind in "${kinds[@]}"; do
  awk -v r="$raw" -v k="$(median <"$work/$kind.cpu")" 'BEGIN { printf " %9.3f", k / r }'
done
echo
