#!/usr/bin/env bash
# The build commands of docs/windows.md ("## Building"), exactly as written
# there, run in a fresh copy of the sources: each must succeed, and the two
# trees must hold the DLL and the programs for their architectures. The lines
# are taken from the document, so that the document and this test cannot
# drift apart. ccache, two jobs and warnings as errors come through the
# environment (CMAKE_<LANG>_COMPILER_LAUNCHER, CMAKE_BUILD_PARALLEL_LEVEL,
# VARLO_WERROR), not through the commands.
#   doc_build_commands.sh WORK_DIR     (the copy and its trees go there, and
#                                       are removed at the end)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
fail() { echo "FAIL: $*"; exit 1; }

# The indented "cmake ..." lines of the section, in their order.
mapfile -t commands < <(awk '/^## /{inside = ($0 == "## Building")} inside && /^    cmake /{sub(/^    /, ""); print}' \
                          "$root/docs/windows.md")
((${#commands[@]} >= 2)) || fail "docs/windows.md: no build commands under \"## Building\""
printf '  %s\n' "${commands[@]}"

copy=$work/sources
rm -rf "$work"
mkdir -p "$copy"
trap 'rm -rf "$work"' EXIT
# The files of the checkout (tracked, and new ones not ignored), no build trees.
(cd "$root" && git ls-files -z -co --exclude-standard | tar --null --ignore-failed-read -T - -cf -) | tar -C "$copy" -xf -
[ -f "$copy/CMakeLists.txt" ] || fail "the sources were not copied"

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
# Warnings as errors, as in dev.sh's Windows trees: the same compile lines,
# so that the compiler cache gives the copy the objects those trees made.
export VARLO_WERROR=ON
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$copy
fi
cd "$copy"
for command in "${commands[@]}"; do
  echo "== $command"
  bash -c "$command" >"$work/last.log" 2>&1 || { tail -n 30 "$work/last.log"; fail "$command"; }
done

for tree in build-win-i686:'PE32 .*Intel 80386' build-win-x86_64:'PE32+ .*x86-64'; do
  dir=${tree%%:*} kind=${tree#*:}
  for file in VarloH6W2DllWinXP.dll varlo.exe sim/varlo-boardsim.exe tool/Tervane.exe; do
    [ -s "$dir/$file" ] || fail "$dir/$file was not built"
    file "$dir/$file" | grep -q "$kind" || fail "$dir/$file: $(file -b "$dir/$file")"
  done
done
echo "docs/windows.md: its ${#commands[@]} build commands work as written"
