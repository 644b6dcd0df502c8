#!/usr/bin/env bash
# varlo.exe under wine64 against the Linux varlo-boardsim over loopback TCP:
# discovery, open, the example steps loaded, a step run, a register read and
# a picture grabbed; the picture's bytes must equal what the Linux varlo
# grabs from a board of the same kind in the same session of the simulator,
# its PNG preview the same pixels and its statistics the same figures.
#   wine_end_to_end.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
lin=$(cd "$1" && pwd) win=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=${VARLO_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { echo "Z:${1//\//\\}"; }

mkdir -m 700 "$work/boards"
mkfifo "$work/sim.out"
# Two boards of the same kind: LIN for the Linux varlo, WIN for varlo.exe.
"$lin/sim/varlo-boardsim" --tcp --dir "$work/boards" LIN:"Port_#0001.Hub_#0001" WIN:"Port_#0002.Hub_#0001" \
  >"$work/sim.out" &
sim_pid=$!
exec 3<"$work/sim.out"
while read -r line <&3; do [ "$line" = ready ] && break; done
[ -f "$work/boards/WIN.tcp" ] || fail "no WIN.tcp entry"

session=(open load STEPS run "Front camera~01" i2c read 0x36 2 0x30 0x0a grab -o PICTURE --png PREVIEW --stats)
run_session() { # program board steps picture (its preview: the same name with .png)
  local program=$1 board=$2 steps=$3 picture=$4 args=()
  for a in "${session[@]}"; do
    case $a in
      STEPS) args+=("$steps") ;; PICTURE) args+=("$picture") ;; PREVIEW) args+=("${picture%.raw}.png") ;;
      *) args+=("$a") ;;
    esac
  done
  "$program" --board "$board" "${args[@]}"
}

VARLO_BOARD_DIR=$work/boards XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
  run_session "$lin/varlo" 0 "$root/examples/steps/steps.cfg" "$work/linux.raw" >"$work/linux.txt" \
  || { cat "$work/linux.txt"; fail "the Linux varlo failed"; }

# varlo.exe runs on drive C: of the prefix, where the library keeps
# "\VarloPortSetting.ini"; the boards and files are reached through Z:.
mkdir -p "$WINEPREFIX/drive_c/varlo-e2e"
rm -f "$WINEPREFIX/drive_c/VarloPortSetting.ini"
cd "$WINEPREFIX/drive_c/varlo-e2e"
export VARLO_BOARD_DIR
VARLO_BOARD_DIR=$(windows_path "$work/boards")
boards=$("$wine" "$win/varlo.exe" boards | tr -d '\r')
echo "$boards"
grep -q '^2 boards' <<<"$boards" || fail "varlo.exe boards: two boards expected"
varlo_exe() { "$wine" "$win/varlo.exe" "$@"; }
run_session varlo_exe 1 "$(windows_path "$root/examples/steps/steps.cfg")" "$(windows_path "$work/windows.raw")" \
  >"$work/windows.txt" 2>&1 || { cat "$work/windows.txt"; fail "varlo.exe failed"; }
"$wine" "$win/varlo.exe" --board 1 info >"$work/info.txt" || fail "varlo.exe info failed"
# This build has no libtiff: --dng is refused as not in it, before any board is asked.
set +e
dng=$("$wine" "$win/varlo.exe" grab --dng picture.dng 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
set -e
[ "$status" = 2 ] && grep -q 'DNG files are not in this build of varlo' <<<"$dng" || fail "varlo.exe grab --dng: $status $dng"
tr -d '\r' <"$work/windows.txt"
[ -s "$WINEPREFIX/drive_c/VarloPortSetting.ini" ] || fail "no C:\\VarloPortSetting.ini"
grep -qi 'port_#0002.hub_#0001=2' "$WINEPREFIX/drive_c/VarloPortSetting.ini" || fail "port settings: $(cat "$WINEPREFIX/drive_c/VarloPortSetting.ini")"
grep -q 'VarloH6W2DllWinXP.dll' "$work/info.txt" || { cat "$work/info.txt"; fail "info names no VarloH6W2DllWinXP.dll"; }

# The session's step names in a new process: remembered in the user's local
# application data.
"$wine" "$win/varlo.exe" --serial WIN run "Front camera~01" >"$work/later.txt" 2>&1 \
  || { cat "$work/later.txt"; fail "varlo.exe did not run the step by name in a new process"; }
find "$WINEPREFIX/drive_c/users" -path '*/varlo/step-names/WIN.json' | grep -q . \
  || fail "no step-name record in the local application data"

# The same answers in both sessions, but for the board index and the paths.
same_part() { tr -d '\r' | grep -v -e '^open board' -e '^load ' -e 'written to' | sed 's/\[board [01]\]/[board N]/'; }
diff <(same_part <"$work/linux.txt") <(same_part <"$work/windows.txt") || fail "the two sessions differ"
[ -s "$work/linux.raw" ] || fail "no Linux picture"
cmp "$work/linux.raw" "$work/windows.raw" || fail "the pictures differ"
# The previews: written by different encoders (libspng here, zlib alone in
# varlo.exe), the same pixels.
for os in linux windows; do
  convert "$work/$os.png" -depth 8 "rgb:$work/$os.rgb" || fail "$os.png does not decode"
done
[ "$(stat -c %s "$work/linux.rgb")" = $((2592 * 1944 * 3)) ] || fail "the Linux preview is not 2592x1944"
cmp "$work/linux.rgb" "$work/windows.rgb" || fail "the previews' pixels differ"
# Test stations are not in the Windows build: said so, status 1.
status=0
station=$("$wine" "$win/varlo.exe" station plan.toml --no-db 2>&1 | tr -d '\r') || status=$?
[ "$station" = "varlo: station is not in this build of varlo (Linux only)" ] && [ "$status" = 1 ] \
  || fail "varlo.exe station: status $status, said: $station"
echo "varlo.exe under wine64: same session output, picture ($(stat -c %s "$work/windows.raw") bytes) and preview pixels as the Linux varlo"
