#!/usr/bin/env bash
# Figures of the Windows build under wine64, beside the Linux build:
# - the sizes of both DLLs (as built, and stripped as the zip holds them);
# - the whole-process time of `varlo.exe --help` (the first run after the
#   wineserver has ended, then with it running) against `varlo --help`;
# - pictures per second of `varlo grab --frames N` and `varlo.exe grab
#   --frames N` on boards of one varlo-boardsim --tcp, whole sessions
#   (open, load, run, grab), run alternately, with an unlimited link and
#   with the modelled USB 3 link (400 MB/s, 150 us per transfer).
#   bench/windows/wine_figures.sh [LINUX_BUILD [WINDOWS_X86_64_BUILD [ROUNDS [FRAMES]]]]
# Needs both trees built (./dev.sh windows) and a wine prefix in the
# Windows tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lin=$(cd "${1:-$root/build}" && pwd)
win=$(cd "${2:-$root/build-win-x86_64}" && pwd)
rounds=${3:-3}
frames=${4:-30}
wine=${VARLO_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
step="Front camera~01"

work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; rm -rf "$work"' EXIT
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}
seconds() { # command...: the seconds one whole process takes
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

echo "== DLL sizes (bytes): as built, stripped"
for tree in "$(dirname "$win")/build-win-i686" "$win"; do
  dll=$tree/VarloH6W2DllWinXP.dll
  [ -f "$dll" ] || continue
  strip=$(objdump -f "$dll" | grep -q 'pei-i386' && echo i686-w64-mingw32-strip || echo x86_64-w64-mingw32-strip)
  "$strip" -o "$work/stripped.dll" "$dll"
  echo "$(basename "$tree"): $(stat -c %s "$dll") $(stat -c %s "$work/stripped.dll")"
done

echo "== whole-process start of --help (s)"
wineserver -k 2>/dev/null || true  # the prefix's server ends: the next start is a cold one
sleep 1
echo "varlo.exe --help, no wineserver running: $(seconds "$wine" "$win/varlo.exe" --help)"
warm=() linux=()
for _ in $(seq 5); do
  warm+=("$(seconds "$wine" "$win/varlo.exe" --help)")
  linux+=("$(seconds "$lin/varlo" --help)")
done
echo "varlo.exe --help, wineserver running: median $(median "${warm[@]}") of ${warm[*]}"
echo "varlo --help (Linux): median $(median "${linux[@]}")"

rate() { # log: the MB/s figure of a grab's summary line
  tr -d '\r' <"$1" | sed -n 's/.* \([0-9.]*\) MB\/s$/\1/p' | tail -n 1
}
mkdir -p "$WINEPREFIX/drive_c/varlo-bench"
for link in unlimited usb3; do
  options=()
  [ "$link" = usb3 ] && options=(--picture-rate 400000000 --picture-latency 150)
  rm -rf "$work/boards" && mkdir -m 700 "$work/boards"
  mkfifo "$work/sim.out.$link"
  "$lin/sim/varlo-boardsim" --tcp "${options[@]}" --dir "$work/boards" LIN:Port_#0001.Hub_#0001 WIN:Port_#0002.Hub_#0001 \
    >"$work/sim.out.$link" 2>&1 &
  sim=$!
  grep -q -m1 '^ready' <"$work/sim.out.$link"
  linux=() windows=()
  for _ in $(seq "$rounds"); do
    VARLO_BOARD_DIR=$work/boards XDG_CONFIG_HOME=$work/config "$lin/varlo" --serial LIN open load \
      "$root/examples/steps/steps.cfg" run "$step" grab --frames "$frames" -o "$work/linux.raw" >"$work/linux.log" 2>&1
    linux+=("$(rate "$work/linux.log")")
    (cd "$WINEPREFIX/drive_c/varlo-bench" && VARLO_BOARD_DIR="Z:${work//\//\\}\\boards" "$wine" "$win/varlo.exe" \
      --serial WIN open load "Z:${root//\//\\}\\examples\\steps\\steps.cfg" run "$step" grab --frames "$frames" \
      -o "Z:${work//\//\\}\\windows.raw" >"$work/windows.log" 2>&1)
    windows+=("$(rate "$work/windows.log")")
  done
  kill "$sim"; wait "$sim" 2>/dev/null || true; sim=
  lm=$(median "${linux[@]}") wm=$(median "${windows[@]}")
  echo "== $frames pictures of 2592x1944, $link link (MB/s): Linux varlo ${linux[*]} (median $lm);" \
       "varlo.exe under wine64 ${windows[*]} (median $wm); ratio $(awk -v a="$wm" -v b="$lm" 'BEGIN { printf "%.3f", a / b }')"
done
