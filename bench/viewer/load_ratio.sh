#!/usr/bin/env bash
# A large step directory loaded by varlo-view (offscreen, --load DIR --quit:
# the window, the load with its log and progress, the step lists) against
# `varlo open load DIR` on the same virtual board: whole-process seconds of
# each, alternating, per round and as medians, and their ratio. Then the
# window closed during a load of 400 steps of 1,000 register writes
# (close_during_load): how long the close took and whether the board is free.
#   bench/viewer/load_ratio.sh BUILD_DIR [ROUNDS] [STEPS] [WRITES]
# STEPS step files (default 9999) of WRITES register writes each (default 10).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
steps=${3:-9999}
writes=${4:-10}
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/bench/support/bench_common.sh"
bench_workspace
export QT_QPA_PLATFORM=offscreen

# DIR STEPS WRITES: step files s00000.txt... listed in DIR/steps.cfg.
write_steps() {
  mkdir -p "$1"
  awk -v dir="$1" -v steps="$2" -v writes="$3" 'BEGIN {
    cfg = dir "/steps.cfg"
    print "[Varlo test steps Configure]" > cfg
    for (s = 0; s < steps; s++) {
      name = sprintf("s%05d.txt", s)
      print name > cfg
      f = dir "/" name
      printf "[SETTING]\n$ALIAS = Step %d\nI2C_ADDR = 0x36\nPIC_WIDTH = 640\nPIC_HEIGHT = 480\nFORMAT = 5\n[CONTROL]\n", s > f
      for (w = 0; w < writes; w++) printf "I2C_W : 3, 0x%02x, 0x%02x, 0x%02x\n", 0x30 + w % 16, w % 256, (w * 7) % 256 > f
      close(f)
    }
  }'
}
write_steps "$work/steps" "$steps" "$writes"
dir=$work/steps/steps.cfg

start_boardsim sim LOAD1

# Seconds that the command given takes, whole process; fails when it fails.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
: >"$work/varlo" ; : >"$work/view"
echo "$steps steps of $writes register writes"
printf '%-6s %10s %10s\n' round varlo_s view_s
for round in $(seq "$rounds"); do
  varlo=$(seconds "$build/varlo" open load "$dir")
  view=$(seconds "$build/viewer/varlo-view" --load "$dir" --quit)
  echo "$varlo" >>"$work/varlo"
  echo "$view" >>"$work/view"
  printf '%-6s %10s %10s\n' "$round" "$varlo" "$view"
done
varlo=$(median <"$work/varlo")
view=$(median <"$work/view")
echo "median: varlo load $varlo s; varlo-view load $view s"
awk -v v="$view" -v l="$varlo" 'BEGIN { printf "ratio varlo-view / varlo load: %.3f\n", v / l }'

if [ -x "$build/bench/viewer/close_during_load" ]; then
  write_steps "$work/long" 400 1000
  echo "window closed during a load of 400 steps of 1000 register writes:"
  "$build/bench/viewer/close_during_load" "$work/long/steps.cfg" 2>/dev/null
fi
