#!/usr/bin/env bash
# Uses an install as its users would: builds the C example through
# pkg-config and through the CMake package, runs both and the Python example
# against a virtual board, then runs the Python tests on the installed
# package. STAGE is a DESTDIR install with the prefix /usr.
#   examples/check_install.sh STAGE WORKDIR
set -euo pipefail
stage=$(cd "$1" && pwd)
work=$2
src=$(cd "$(dirname "$0")/.." && pwd)
lib=$(dirname "$(ls "$stage"/usr/lib/*/libVarloH6W2DllWinXP.so.1 2>/dev/null || ls "$stage"/usr/lib/libVarloH6W2DllWinXP.so.1)")
python_dir=$stage/usr/lib/python3/dist-packages
rm -rf "$work" && mkdir -p "$work/pkg-config" "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config

fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== the installed reference documents every export of the installed library"
reference=$stage/usr/share/doc/libvarloh6w2dllwinxp-dev/VarloH6W2DllWinXP.md
exports=$(nm -D --defined-only "$lib/libVarloH6W2DllWinXP.so.1" | awk '$2 == "T" { print $3 }')
[ -n "$exports" ] || fail "no exports read from the library"
for name in $exports; do
  grep -q "^### $name\$" "$reference" || fail "$name is not in $reference"
done

echo "== the manual pages render without warnings and name every command and option of --help"
for program in varlo varlo-boardsim Tervane varlo-view; do
  [ -x "$stage/usr/bin/$program" ] || continue
  page=$stage/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "$page is missing"
  warnings=$(zcat "$page" | groff -t -man -ww -z -Tascii 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  text=$(zcat "$page" | groff -t -man -Tascii -P-cbou 2>/dev/null)
  help=$(LD_LIBRARY_PATH=$lib "$stage/usr/bin/$program" --help 2>&1)
  names=$( (grep -oE -- '--[a-z][a-z-]*' <<<"$help" || true; grep -oE '^  [a-z][a-z0-9]*' <<<"$help" || true) | sort -u)
  [ -n "$names" ] || fail "$program --help names nothing"
  for name in $names; do
    grep -qF -- "$name" <<<"$text" || fail "$page does not name $name"
  done
done

echo "== installed Tervane without arguments reaches the installed dialog program, or says it is missing"
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$stage/usr/bin/Tervane" 2>&1) || status=$?
if [ -x "$stage/usr/libexec/varlo-h6w2/tervane-dialog" ]; then
  [ "$status" = 3 ] && grep -q 'cannot open the dialog: no display is named' <<<"$err" ||
    fail "Tervane did not start the dialog program (status $status): $err"
else
  [ "$status" = 4 ] && grep -q 'the dialog program is not installed' <<<"$err" ||
    fail "Tervane without the dialog program (status $status): $err"
fi

echo "== C example through pkg-config"
PKG_CONFIG_PATH=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage \
  make -s -C "$work/pkg-config" -f "$src/examples/c/Makefile" VPATH="$src/examples/c" board_info
echo "== C example through the CMake package"
cmake -S "$src/examples/c" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$stage/usr" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null

"$stage/usr/bin/varlo-boardsim" CHK1 >"$work/boardsim.out" &
boardsim=$!
trap 'kill $boardsim 2>/dev/null; wait $boardsim 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' "$work/boardsim.out" && break; sleep 0.1; done
grep -q '^ready' "$work/boardsim.out" || fail "varlo-boardsim did not start"

for program in "$work/pkg-config/board_info" "$work/cmake/board_info"; do
  out=$(LD_LIBRARY_PATH=$lib "$program") || fail "$program: exit status $?"
  echo "$out"
  grep -q '^library libVarloH6W2DllWinXP.so.1.0.0.3 1.0.0.3$' <<<"$out" || fail "$program: library version"
  grep -q '^board 0: .*hardware type 16$' <<<"$out" || fail "$program: board 0 not answered"
done
echo "== installed varlo"
[ "$("$stage/usr/bin/varlo" boards | head -n 1)" = "1 board" ] || fail "installed varlo does not list the board"
echo "== Python example"
PYTHONPATH=$python_dir /usr/bin/python3 "$src/examples/python/board_session.py" | tee "$work/python.out"
grep -q '^register 0x300a: 56 00$' "$work/python.out" || fail "Python example"
kill $boardsim; wait $boardsim 2>/dev/null || true; trap - EXIT

echo "== Python tests on the installed package"
PYTHONPATH=$python_dir VARLO_BOARDSIM=$stage/usr/bin/varlo-boardsim VARLO_EXPECT_LIBRARY_PREFIX=$stage \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q "$src/python/tests"
