#!/usr/bin/env bash
# The main job: a host session against a board. Starts a virtual board when
# no board is found, lists the boards, loads the example step directory into
# board 0, lists its steps, runs two of them, reads back a sensor register
# the first one wrote, shows the board's information, runs the example test
# plan (examples/station) and shows the yield of its runs, and stops what it
# started.
set -euo pipefail
build=${1:-build}
varlo="$build/varlo"
boardsim="$build/sim/varlo-boardsim"

started=""
cleanup() { [ -n "$started" ] && kill "$started" 2>/dev/null && wait "$started" 2>/dev/null || true; }
trap cleanup EXIT

if "$varlo" boards | grep -q '^0 boards'; then
  echo "== no board found: starting a virtual board"
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$boardsim" DEMO1:"port_#0001.hub_#0001" >"$fifo" &
  started=$!
  # Wait until it listens.
  while read -r line; do
    echo "   $line"
    [ "$line" = ready ] && break
  done <"$fifo"
  rm -f "$fifo"
fi

examples=$(cd "$(dirname "$0")" && pwd)
echo "== varlo boards"
"$varlo" boards
echo "== varlo open load steps run i2c grab info (one session with board 0)"
"$varlo" open load "$examples/steps/steps.cfg" steps run "Sensor check" i2c read 0x36 2 0x30 0x0a \
  run "Front camera~01" \
  grab -o "$build/picture.raw" --png "$build/picture.png" --format 5 info
echo "== the grabbed picture: $build/picture.raw, its preview: $build/picture.png"
echo "== varlo station examples/station/plan.toml (the example test plan, on every board at once)"
"$varlo" station "$examples/station/plan.toml" --report "$build/station-runs" --db "$build/station-results.sqlite"
echo "== varlo station summary (the yield of every run of the demo so far)"
"$varlo" station summary --db "$build/station-results.sqlite"
