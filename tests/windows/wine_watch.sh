#!/usr/bin/env bash
# varlo.exe watch under wine64 against the Linux varlo-boardsim --tcp --control:
# boards plugged in, pulled out and put back while watching reach varlo.exe as
# the library's messages 0x401 and 0x402 posted to its window, and are printed
# with index, port number and location. At the same time a small host with a
# message loop (notify_host.exe) gets each message twice: posted to its
# window and posted to its thread.
#   wine_watch.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
lin=$(cd "$1" && pwd) win=$(cd "$2" && pwd)
wine=${VARLO_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
sim_pid= watch_pid= host_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for out in watch host sim; do echo "-- $out:"; cat "$work/$out.out" 2>/dev/null || true; done
  exit 1
}
await() { # file line: waits for the line (Windows line ends taken off)
  for _ in $(seq 300); do tr -d '\r' <"$1" | grep -qxF "$2" && return 0; sleep 0.1; done
  fail "no line '$2' in $1"
}

mkdir -m 700 "$work/boards"
mkfifo "$work/control"
"$lin/sim/varlo-boardsim" --tcp --control --dir "$work/boards" A1 <"$work/control" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/control"
await "$work/sim.out" ready

mkdir -p "$WINEPREFIX/drive_c/varlo-watch"
rm -f "$WINEPREFIX/drive_c/VarloPortSetting.ini"
cd "$WINEPREFIX/drive_c/varlo-watch"
VARLO_BOARD_DIR="Z:${work//\//\\}\\boards" "$wine" "$win/varlo.exe" watch >"$work/watch.out" 2>&1 &
watch_pid=$!
await "$work/watch.out" "watching for boards (Ctrl-C ends)"
tr -d '\r' <"$work/watch.out" | grep -q "^0 *1 *closed *A1 *port_#0001.hub_#0001$" || fail "board list"
VARLO_BOARD_DIR="Z:${work//\//\\}\\boards" "$wine" "$win/tests/windows/notify_host.exe" 3 >"$work/host.out" 2>&1 &
host_pid=$!
await "$work/host.out" "ready 1"

# Each change is seen by both hosts before the next is made: each host looks
# at the board directory on its own schedule, and two changes that fall
# between two of its looks are told in the order of that one look.
seen_by_host() { # message wParam lParam
  await "$work/host.out" "window $1 $2 $3" && await "$work/host.out" "thread $1 $2 $3"
}
echo "add B2:Port_#0005.Hub_#0002" >&3
await "$work/watch.out" "arrived board 1 port 2 serial B2 port_#0005.hub_#0002"
seen_by_host 0x401 1 2
echo "remove A1" >&3
await "$work/watch.out" "removed board 0 port 1 serial A1 port_#0001.hub_#0001"
seen_by_host 0x402 0 0
echo "add A1" >&3
await "$work/watch.out" "arrived board 0 port 1 serial A1 port_#0001.hub_#0001"
[ "$(grep -c '^arrived\|^removed' "$work/watch.out")" = 3 ] || fail "other changes printed"

# The host ends by itself once it has three messages in each form.
wait "$host_pid" || fail "notify_host.exe ended with status $?"
host_pid=
for form in window thread; do
  expected="$form 0x401 1 2
$form 0x402 0 0
$form 0x401 0 1"
  [ "$(tr -d '\r' <"$work/host.out" | grep "^$form ")" = "$expected" ] || fail "$form messages"
done
echo "varlo.exe watch under wine64: boards coming and going told through its window"
echo "notify_host.exe under wine64: each message posted to the host's window and to its thread"
