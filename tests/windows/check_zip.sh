#!/usr/bin/env bash
# The Windows zip as a user gets it: every file in its place, the C example
# built with its Makefile for both architectures against the zip alone, and
# the 64-bit example run under wine64 against a virtual board of the zip's
# own varlo-boardsim.exe.
#   check_zip.sh ZIP WINDOWS_BUILD_X86_64   (its Wine prefix)
set -euo pipefail
zip=$(realpath "$1") win=$(cd "$2" && pwd)
wine=${VARLO_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && unzip -q "$zip")
top=$work/$(basename "$zip" .zip)
for file in README.txt include/VarloH6W2DllWinXP.h lib/VarloH6W2DllWinXP.def docs/VarloH6W2DllWinXP.md docs/windows.md \
            examples/c/board_info.c examples/c/Makefile examples/steps/steps.cfg \
            {x86,x64}/bin/{VarloH6W2DllWinXP.dll,varlo.exe,varlo-boardsim.exe,Tervane.exe} {x86,x64}/lib/libVarloH6W2DllWinXP.dll.a; do
  [ -s "$top/$file" ] || fail "the zip has no $file"
done
file "$top/x86/bin/VarloH6W2DllWinXP.dll" | grep -q 'PE32 .*Intel 80386' || fail "x86/bin holds no 32-bit DLL"
file "$top/x64/bin/VarloH6W2DllWinXP.dll" | grep -q 'PE32+ .*x86-64' || fail "x64/bin holds no 64-bit DLL"
file "$top/x86/bin/varlo-boardsim.exe" | grep -q 'PE32 .*Intel 80386' || fail "x86/bin holds no 32-bit varlo-boardsim.exe"
file "$top/x64/bin/varlo-boardsim.exe" | grep -q 'PE32+ .*x86-64' || fail "x64/bin holds no 64-bit varlo-boardsim.exe"
grep -q 'start "DEMO1" varlo-boardsim DEMO1' "$top/README.txt" || fail "README.txt does not start a virtual board"

for arch in x86 x64; do
  cp -r "$top/examples/c" "$work/example-$arch"
  make -s -C "$work/example-$arch" ARCH="$arch" TOP="$top" CFLAGS="-O2 -Wall -Wextra -Werror" ||
    fail "the C example does not build for $arch"
done

mkdir -p "$WINEPREFIX/drive_c/varlo-zip"
rm -f "$WINEPREFIX/drive_c/VarloPortSetting.ini"
cd "$WINEPREFIX/drive_c/varlo-zip"
export VARLO_BOARD_DIR="Z:${work//\//\\}\\boards"
"$wine" "$top/x64/bin/varlo-boardsim.exe" ZIP1 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do grep -q '^ready' "$work/sim.out" && break; sleep 0.1; done
grep -q '^ready' "$work/sim.out" || fail "varlo-boardsim.exe did not start: $(cat "$work/sim.out")"
out=$("$wine" "$work/example-x64/board_info.exe" | tr -d '\r') ||
  fail "board_info.exe: exit status $?"
echo "$out"
grep -qx 'library VarloH6W2DllWinXP.dll 1.0.0.3' <<<"$out" || fail "board_info.exe: library version"
grep -q '^board 0: port 1, .*hardware type 16$' <<<"$out" || fail "board_info.exe: board 0 not answered"
echo "the Windows zip: complete, its C example builds for x86 and x64 and runs against the zip's virtual board"
