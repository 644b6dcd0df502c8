#!/usr/bin/env bash
# varlo watch against varlo-boardsim --control: boards added, pulled out and
# put back while watching are printed with index, port number and location.
set -euo pipefail
varlo=$1
boardsim=$2
work=$(mktemp -d)
sim_pid= watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "-- watch:"; cat "$work/watch.out"; echo "-- sim:"; cat "$work/sim.out"; exit 1; }
# Waits for a line in a file.
await() {
  for _ in $(seq 200); do grep -qxF "$2" "$1" && return 0; sleep 0.1; done
  fail "no line '$2' in $1"
}

export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkfifo "$work/control"
"$boardsim" --control A1 <"$work/control" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/control"
await "$work/sim.out" ready

"$varlo" watch >"$work/watch.out" 2>&1 &
watch_pid=$!
await "$work/watch.out" "watching for boards (Ctrl-C ends)"
grep -q "^0 *1 *closed *A1 *port_#0001.hub_#0001$" "$work/watch.out" || fail "board list"

echo "add B2:Port_#0005.Hub_#0002" >&3
await "$work/watch.out" "arrived board 1 port 2 serial B2 port_#0005.hub_#0002"
echo "remove A1" >&3
await "$work/watch.out" "removed board 0 port 1 serial A1 port_#0001.hub_#0001"
echo "add A1" >&3
await "$work/watch.out" "arrived board 0 port 1 serial A1 port_#0001.hub_#0001"
echo "remove nobody" >&3
await "$work/sim.out" "error no board nobody"

kill -INT "$watch_pid"
wait "$watch_pid" || fail "varlo watch ended with $?"
watch_pid=
grep -qxF "stopped watching" "$work/watch.out" || fail "no end line"
[ "$(grep -c '^arrived\|^removed' "$work/watch.out")" = 3 ] || fail "other changes printed"
echo "watch test passed"
