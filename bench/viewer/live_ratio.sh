#!/usr/bin/env bash
# The live view against `varlo grab --frames` on the same modelled USB 3 link
# (varlo-boardsim --picture-rate 400000000 --picture-latency 150) with the
# example's 2592x1944 10-bit step "Front camera~01": frames captured per
# second while varlo-view shows them, over those of varlo grab alone, and the
# frames shown per second. Rounds alternate the two; medians and the ratio
# are printed at the end. Each round also measures the live view with its
# histogram shown (--histogram: the statistics of the frames shown).
#   bench/viewer/live_ratio.sh BUILD_DIR [ROUNDS] [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
seconds=${3:-5}
src=$(cd "$(dirname "$0")/../.." && pwd)
steps=$src/examples/steps/steps.cfg
source "$src/bench/support/bench_common.sh"
bench_workspace
start_boardsim sim --picture-rate 400000000 --picture-latency 150 LIVE1

frames=$((seconds * 40))
: >"$work/grab" ; : >"$work/loop" ; : >"$work/captured" ; : >"$work/shown" ; : >"$work/decode"
: >"$work/hcaptured" ; : >"$work/hshown" ; : >"$work/hrate" ; : >"$work/hms"
printf '%-6s %10s %10s %15s %11s %9s %10s %15s %11s %9s %9s\n' round grab_fps loop_fps view_captured shown_fps dropped \
  decode_ms hist_captured hist_shown hist_per_s hist_ms
for round in $(seq "$rounds"); do
  grab=$("$build/varlo" open load "$steps" run "Front camera~01" grab --frames "$frames" 2>/dev/null |
         sed -n 's/^grab: .*, \([0-9.]*\) frames\/s, .*/\1/p')
  [ -n "$grab" ] || { echo "varlo grab gave no rate" >&2; exit 1; }
  loop=$("$build/bench/viewer/grab_loop" "$steps" "Front camera~01" "$frames" | sed -n 's/.*, \([0-9.]*\) frames\/s$/\1/p')
  [ -n "$loop" ] || { echo "grab_loop gave no rate" >&2; exit 1; }
  view=$(QT_QPA_PLATFORM=offscreen "$build/viewer/varlo-view" --board 0 --load "$steps" --run "Front camera~01" \
         --bench "$seconds" 2>/dev/null)
  hist=$(QT_QPA_PLATFORM=offscreen "$build/viewer/varlo-view" --board 0 --load "$steps" --run "Front camera~01" \
         --histogram --bench "$seconds" 2>/dev/null)
  value() { sed -n "s/^$1 //p" <<<"$view"; }
  hvalue() { sed -n "s/^$1 //p" <<<"$hist"; }
  [ -n "$(value captured_fps)" ] || { echo "varlo-view --bench gave no figures" >&2; exit 1; }
  [ -n "$(hvalue captured_fps)" ] || { echo "varlo-view --histogram --bench gave no figures" >&2; exit 1; }
  echo "$grab" >>"$work/grab"
  echo "$loop" >>"$work/loop"
  value captured_fps >>"$work/captured"
  value shown_fps >>"$work/shown"
  value decode_ms_mean >>"$work/decode"
  hvalue captured_fps >>"$work/hcaptured"
  hvalue shown_fps >>"$work/hshown"
  hvalue histograms_per_second >>"$work/hrate"
  hvalue histogram_ms_mean >>"$work/hms"
  printf '%-6s %10s %10s %15s %11s %9s %10s %15s %11s %9s %9s\n' "$round" "$grab" "$loop" "$(value captured_fps)" \
    "$(value shown_fps)" "$(value dropped_for_display)" "$(value decode_ms_mean)" "$(hvalue captured_fps)" \
    "$(hvalue shown_fps)" "$(hvalue histograms_per_second)" "$(hvalue histogram_ms_mean)"
done
grab=$(median <"$work/grab")
loop=$(median <"$work/loop")
captured=$(median <"$work/captured")
shown=$(median <"$work/shown")
decode=$(median <"$work/decode")
hcaptured=$(median <"$work/hcaptured")
hshown=$(median <"$work/hshown")
hrate=$(median <"$work/hrate")
hms=$(median <"$work/hms")
echo "median: varlo grab $grab frames/s; grab_loop $loop frames/s;" \
  "varlo-view captured $captured frames/s, shown $shown frames/s, decode $decode ms;" \
  "with the histogram captured $hcaptured frames/s, shown $hshown frames/s, $hrate histograms/s of $hms ms"
awk -v c="$captured" -v g="$grab" -v l="$loop" -v h="$hcaptured" 'BEGIN {
  printf "ratio captured while shown / varlo grab: %.3f\n", c / g
  printf "ratio captured while shown / grab_loop: %.3f\n", c / l
  printf "ratio captured while shown with the histogram / varlo grab: %.3f\n", h / g }'
