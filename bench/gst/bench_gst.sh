#!/usr/bin/env bash
# Frames per second of varlosrc against varlo grab, whole processes, on the
# modelled USB 3 link (400 MB/s, 150 us per transfer) with the example's
# 2592x1944 10-bit step. Runs both alternately and prints each run, the
# medians and their ratio.
#   bench/gst/bench_gst.sh [BUILD_DIR [ROUNDS [FRAMES]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
frames=${3:-200}
steps=$root/examples/steps/steps.cfg
step="Front camera~01"

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
export GST_PLUGIN_PATH=$build/gst-plugins GST_REGISTRY_1_0=$work/registry.bin
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
mkfifo "$work/sim.out"
"$build/sim/varlo-boardsim" --picture-rate 400000000 --picture-latency 150 BENCH >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
grep -q -m1 '^ready' <"$work/sim.out"

grab() { "$build/varlo" open load "$steps" run "$step" grab --frames "$frames" >"$work/grab.log" 2>&1; }
gst() {
  gst-launch-1.0 -q varlosrc steps="$steps" step="$step" num-buffers="$frames" ! fakesink >"$work/gst.log" 2>&1
}
# Seconds one whole process takes.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" || { echo "$1 failed:" >&2; cat "$work/$1.log" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

gst-inspect-1.0 varlosrc >/dev/null  # the registry, made before any timing
grab && gst                           # warm-up
grab_fps=() gst_fps=()
for ((i = 1; i <= rounds; i++)); do
  g=$(timed grab) s=$(timed gst)
  grab_fps+=("$(ratio "$frames" "$g")") gst_fps+=("$(ratio "$frames" "$s")")
  echo "round $i: varlo grab ${g}s ${grab_fps[-1]} frames/s; gst-launch varlosrc ${s}s ${gst_fps[-1]} frames/s"
done
gm=$(median "${grab_fps[@]}") sm=$(median "${gst_fps[@]}")
echo "median frames/s (whole process, $frames frames of 2592x1944 FORMAT 5): varlo grab $gm, varlosrc $sm," \
     "ratio $(ratio "$sm" "$gm")"
