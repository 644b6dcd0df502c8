#!/usr/bin/env bash
# varlo-boardsim.exe under wine64, the virtual board of the Windows zip, with
# varlo.exe: the board is listed at its location, the example steps load, a
# picture is grabbed (the same bytes as the Linux programs grab), boards are
# plugged in and pulled out through --control on standard input, a second
# process started beside it places its board apart, and Ctrl-C ends it with
# its entries removed.
#   wine_boardsim.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
lin=$(cd "$1" && pwd) win=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=${VARLO_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
sim_pid= second_pid= linux_pid=
cleanup() {
  for pid in $sim_pid $second_pid $linux_pid; do kill "$pid" 2>/dev/null || true; done
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for out in sim second; do echo "-- $out:"; tr -d '\r' <"$work/$out.out" 2>/dev/null || true; done
  exit 1
}
await() { # file line: waits for the line (Windows line ends taken off)
  for _ in $(seq 300); do tr -d '\r' <"$1" | grep -qxF "$2" && return 0; sleep 0.1; done
  fail "no line '$2' in $1"
}
windows_path() { echo "Z:${1//\//\\}"; }
boards=$work/boards
export VARLO_BOARD_DIR
VARLO_BOARD_DIR=$(windows_path "$boards")
varlo_exe() { "$wine" "$win/varlo.exe" "$@" | tr -d '\r'; }

# The board directory is made by the program, as by a user's first start.
mkfifo "$work/control"
"$wine" "$win/sim/varlo-boardsim.exe" --control W1 <"$work/control" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/control"
await "$work/sim.out" ready
tr -d '\r' <"$work/sim.out" | grep -qx "board W1 at \"port_#0001.hub_#0001\" on .*W1.tcp" || fail "board line"
[ -s "$boards/W1.tcp" ] || fail "no W1.tcp entry"

mkdir -p "$WINEPREFIX/drive_c/varlo-boardsim"
rm -f "$WINEPREFIX/drive_c/VarloPortSetting.ini"
cd "$WINEPREFIX/drive_c/varlo-boardsim"
listing=$(varlo_exe boards)
echo "$listing"
grep -qx '1 board' <<<"$listing" || fail "varlo.exe boards: one board expected"
grep -qE '^0 +1 +closed +W1 +port_#0001.hub_#0001$' <<<"$listing" || fail "varlo.exe boards: W1"

# The first session of README.txt: load the example steps, run, grab.
session=(open load STEPS run "Sensor check" run 3 grab -o PICTURE --png PREVIEW)
session_args() { # steps picture
  for a in "${session[@]}"; do
    case $a in STEPS) echo "$1" ;; PICTURE) echo "$2" ;; PREVIEW) echo "${2%.raw}.png" ;; *) echo "$a" ;; esac
  done
}
mapfile -t args < <(session_args "$(windows_path "$root/examples/steps/steps.cfg")" "$(windows_path "$work/windows.raw")")
varlo_exe --serial W1 "${args[@]}" >"$work/windows.txt" 2>&1 || { cat "$work/windows.txt"; fail "varlo.exe session"; }
cat "$work/windows.txt"
grep -q '^loaded 4 scripts as 5 steps (result 0)$' "$work/windows.txt" || fail "the example steps did not load"
grep -q '^run "Sensor check": state 2, result kind 2, 2 bytes: 56 00$' "$work/windows.txt" || fail "Sensor check"
[ "$(stat -c %s "$work/windows.raw")" = $((2592 * 1944 * 2)) ] || fail "no whole picture"
[ -s "$work/windows.png" ] || fail "no preview"

# The same session with the Linux programs gives the same picture.
mkdir -m 700 "$work/linux-boards"
"$lin/sim/varlo-boardsim" --dir "$work/linux-boards" L1 >"$work/linux-sim.out" 2>&1 &
linux_pid=$!
await "$work/linux-sim.out" ready
mapfile -t args < <(session_args "$root/examples/steps/steps.cfg" "$work/linux.raw")
VARLO_BOARD_DIR=$work/linux-boards XDG_CONFIG_HOME=$work/config "$lin/varlo" "${args[@]}" >"$work/linux.txt" 2>&1 ||
  { cat "$work/linux.txt"; fail "the Linux session"; }
kill "$linux_pid" && wait "$linux_pid" || true
linux_pid=
cmp "$work/linux.raw" "$work/windows.raw" || fail "varlo-boardsim.exe's picture differs from varlo-boardsim's"

# Plugged in and pulled out on standard input, as on Linux.
echo "add W2" >&3
await "$work/sim.out" 'ok added W2 at "port_#0002.hub_#0001"'
grep -qx '2 boards' <<<"$(varlo_exe boards)" || fail "W2 not listed"
echo "remove W2" >&3
await "$work/sim.out" "ok removed W2"
[ ! -e "$boards/W2.tcp" ] || fail "W2.tcp left after remove"
echo "remove W2" >&3
await "$work/sim.out" "error no board W2"

# A second process places its board where no board of the directory is.
"$wine" "$win/sim/varlo-boardsim.exe" --dir "$VARLO_BOARD_DIR" W3 >"$work/second.out" 2>&1 &
second_pid=$!
await "$work/second.out" ready
tr -d '\r' <"$work/second.out" | grep -q '^board W3 at "port_#0002.hub_#0001" on ' || fail "W3's location"

# Ctrl-C ends each process, which removes its entries.
for pid in $second_pid $sim_pid; do
  kill -INT "$pid"
  wait "$pid" || fail "exit status $? after Ctrl-C"
done
second_pid= sim_pid=
[ ! -e "$boards/W1.tcp" ] && [ ! -e "$boards/W3.tcp" ] || fail "entries left after Ctrl-C: $(ls "$boards")"
echo "varlo-boardsim.exe under wine64: listed, steps loaded, the Linux picture grabbed, boards added and removed, ended by Ctrl-C"
