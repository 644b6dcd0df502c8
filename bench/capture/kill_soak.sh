#!/usr/bin/env bash
# The soak of a host killed mid-picture (outside CI): ROUNDS times, a
# `varlo grab --frames 100` is killed with SIGKILL at a random moment, then
# a new `varlo` session grabs one picture, whose test-pattern trailer (frame
# counter and CRC-32) is checked. A picture that `varlo` writes with exit 0
# but that is not a whole pattern is a misaligned frame delivered as valid:
# the soak fails on the first one. BUSY loops load the machine meanwhile.
#   bench/capture/kill_soak.sh [BUILD] [ROUNDS] [BUSY]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-100}
busy=${3:-2}
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work
# A USB 3 like link, so that a picture takes tens of milliseconds.
mkfifo "$work/ready"
"$build/sim/varlo-boardsim" --picture-rate 200000000 --picture-latency 150 SOAK1 >"$work/ready" &
pids+=($!)
read -r _ <"$work/ready"
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  pids+=($!)
done
# Each session loads the example's steps: step names live in the host that loaded them.
varlo=("$build/varlo" --serial SOAK1 open load "$examples/steps/steps.cfg")

check() { # the pattern trailer of a 2592x1944 10-bit picture
  /usr/bin/python3 - "$1" <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
line = 2592 * 2
at = len(data) - line
ok = len(data) == 2592 * 1944 * 2 and data[at:at + 4] == b"VTP1"
if ok:
    crc = zlib.crc32(data[:at + 8] + data[at + 12:])
    ok = crc == int.from_bytes(data[at + 8:at + 12], "big")
print("whole" if ok else "bad")
PY
}

valid=0 refused=0 bad=0
for ((round = 1; round <= rounds; round++)); do
  "${varlo[@]}" run "Front camera~01" grab --frames 100 -o "$work/stream-%04d.raw" >/dev/null 2>&1 &
  host=$!
  sleep "0.$((RANDOM % 40 + 5))"
  kill -9 "$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  rm -f "$work"/stream-*.raw "$work/one.raw"
  if "${varlo[@]}" run "Front camera~01" grab -o "$work/one.raw" >"$work/out" 2>&1; then
    if [ "$(check "$work/one.raw")" = whole ]; then
      valid=$((valid + 1))
    else
      bad=$((bad + 1))
      echo "round $round: a picture that is not whole was written with exit 0" >&2
      cat "$work/out" >&2
      exit 1
    fi
  else
    refused=$((refused + 1))
  fi
done
echo "kill soak: $rounds rounds, $valid checked pictures whole, $refused refused with an error, $bad misaligned delivered as valid"
