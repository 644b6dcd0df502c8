#!/usr/bin/env bash
# Set-up, build and the two jobs of the README.
#   ./dev.sh main   install what is missing, build, run the demonstration
#   ./dev.sh test   install what is missing, build, run every test (also under sanitizers)
#   ./dev.sh build  install what is missing and build the release tree only
#   ./dev.sh package  build the Release tree, stage its install and make the .deb files
#   ./dev.sh windows  cross-build for Windows and run its checks under Wine (part of test)
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# Paths below the checkout are hashed relative to it, so that another clone
# or worktree of the project hits the same cache entries.
export CCACHE_BASEDIR=$root
launcher() { # the compiler launcher options for cmake, when ccache is there
  command -v ccache >/dev/null && echo "-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  return 0
}

# qt6-base-dev: Tervane's dialog (Qt 6 Widgets, Qt Test); fonts-dejavu-core:
# a font for the dialog tests on the offscreen platform; python3-pytest,
# python3-numpy: the Python package's tests (NumPy for pictures as arrays);
# python3-venv: the test that pip installs the package into a plain virtual
# environment, offline (the package builds with its own backend, no setuptools);
# clang, libclang-rt-14-dev: the fuzz targets (libFuzzer and its runtime);
# groff-base: the check of the manual pages; libgstreamer1.0-dev: the
# GStreamer plugin varlosrc and its tests (GStreamer's check library);
# gstreamer1.0-tools: gst-launch-1.0 and gst-inspect-1.0 for its bench;
# gstreamer1.0-plugins-base, -good, -bad: the elements of the pipelines that
# docs/gstreamer.md shows (videoconvert, pngenc, bayer2rgb...), which a test runs;
# zlib1g-dev: the PNG encoder on zlib alone (Windows' own, checked here too);
# nlohmann-json3-dev: varlo's --json outputs (valid JSON whatever bytes a
# file name or a location holds);
# libtiff-dev: the DNG files of varlo grab --dng (pictures/); dcraw,
# libraw-bin (unprocessed_raw) and libimage-exiftool-perl (exiftool): the
# readers that the DNG tests read those files back with (tests/pictures);
# ccache: every tree compiles through it (the cache stays on the machine, so
# a clean clone rebuilds from it; worktrees share it through CCACHE_BASEDIR);
# lintian: the package step checks the .deb files against Debian's policy
# (shlibs file, changelog name, maintainer address...) and fails on its errors;
# libtomlplusplus-dev (the test stations' plan files), libsqlite3-dev and
# libpq-dev (their results database); postgresql: the real server that the
# results tests start in a folder of their own (station/, tests/station);
# python3-junitparser: a JUnit XML reader that the station tests read junit.xml with.
packages=(build-essential cmake pkg-config ccache libusb-1.0-0-dev libgtest-dev libgmock-dev
          libbenchmark-dev umockdev libumockdev-dev libspng-dev zlib1g-dev qt6-base-dev fonts-dejavu-core
          python3-pytest python3-numpy python3-venv clang libclang-rt-14-dev groff-base
          libgstreamer1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          gstreamer1.0-plugins-bad nlohmann-json3-dev libtiff-dev dcraw libraw-bin libimage-exiftool-perl lintian
          libtomlplusplus-dev libsqlite3-dev libpq-dev postgresql python3-junitparser)
# The Windows build (docs/windows.md): MinGW-w64 cross compilers in their posix
# thread variant (std::thread), binutils for the PE files, wine and wine64 to run
# the x86_64 programs, python3-pefile for the static checks of both DLLs, the
# googletest sources to build GoogleTest for MinGW; xvfb, x11-utils (xwininfo)
# and imagemagick: Tervane.exe's dialog on a virtual display, its tests and
# its screenshot; unzip and file for the check of the zip; zlib for MinGW
# (libz-mingw-w64-dev) for varlo.exe's PNG previews. Installed without
# recommends: wine64 recommends wine32, which breaks 64-bit wine here.
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine wine64
                  python3-pefile googletest xvfb x11-utils imagemagick unzip file libz-mingw-w64-dev)

install_list() { # apt-get options, then packages
  local options=() missing=()
  while [ "${1:-}" != -- ]; do options+=("$1"); shift; done
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${options[@]}" "${missing[@]}"
  fi
}

install_missing() {
  install_list -- "${packages[@]}"
  install_list --no-install-recommends -- "${windows_packages[@]}"
}

build_tree() { # dir sanitize build_type [target]
  local dir=$1 san=$2 type=$3 target=${4:-all}
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE="$type" -DVARLO_SANITIZE="$san" -DVARLO_WERROR=ON \
    -DVARLO_BUILD_BENCH="$([ -z "$san" ] && echo ON || echo OFF)" $(launcher) >/dev/null
  cmake --build "$root/$dir" -j "$jobs" --target "$target"
}

# The Release build as a packager makes it (without tests and benchmarks),
# installed into a stage where the examples and the Python tests use it,
# and packed into .deb files.
run_package() {
  local dir=$root/build-release
  # Debian's hardening flags (fortified functions, stack protector, full
  # RELRO with bind-now), as a Debian package build sets them.
  local -A flags
  for kind in CPPFLAGS CFLAGS CXXFLAGS LDFLAGS; do
    flags[$kind]=$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $kind)
  done
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVARLO_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="${flags[CPPFLAGS]} ${flags[CFLAGS]}" -DCMAKE_CXX_FLAGS="${flags[CPPFLAGS]} ${flags[CXXFLAGS]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${flags[LDFLAGS]}" -DCMAKE_SHARED_LINKER_FLAGS="${flags[LDFLAGS]}" \
    -DVARLO_BUILD_TESTS=OFF -DVARLO_BUILD_BENCH=OFF $(launcher) >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -rf "$dir/stage"
  DESTDIR="$dir/stage" cmake --install "$dir" >/dev/null
  "$root/examples/check_install.sh" "$dir/stage" "$dir/check"
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  # One package per part (cmake/VarloInstall.cmake); only the dialog's
  # depends on Qt, only gstreamer1.0-varlo on GStreamer.
  # Each control file must parse, and each package of ours that depends on
  # the library names its exact version.
  local deb depends
  for deb in "$dir"/*.deb; do
    depends=$(dpkg-deb -f "$deb" Depends) || { echo "$(basename "$deb"): its control file does not parse" >&2; return 1; }
    if [[ $depends == *libvarloh6w2dllwinxp1* && $depends != *"libvarloh6w2dllwinxp1 (= 1.0.0.3-2)"* ]]; then
      echo "$(basename "$deb"): depends on the library without its version: $depends" >&2
      return 1
    fi
    echo "== $(basename "$deb"): depends on $depends"
  done
  # The documentation paths the manual pages name are installed, by the
  # page's package or one it depends on.
  /usr/bin/python3 "$root/tests/packaging/check_man_doc_paths.py" "$dir/stage" "$dir"/*.deb
  # Debian's policy checks: errors (E:) fail the step, warnings are shown.
  echo "== lintian"
  lintian --fail-on error --tag-display-limit 0 "$dir"/*.deb || { echo "lintian found errors in the packages" >&2; return 1; }
}

run_main() {
  build_tree build "" RelWithDebInfo
  "$root/examples/demo.sh" "$root/build"
}

# The fuzz targets (tests/fuzz, docs/fuzzing.md), built with clang, each
# run briefly over a copy of its seed corpus; a crash fails the step.
run_fuzz_smoke() {
  local dir=$root/build-fuzz
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARLO_WERROR=ON \
    -DVARLO_BUILD_FUZZ=ON -DVARLO_BUILD_TESTS=OFF -DVARLO_BUILD_BENCH=OFF -DVARLO_BUILD_DIALOG=OFF \
    -DVARLO_BUILD_GST=OFF -DVARLO_BUILD_VIEWER=OFF $(launcher) >/dev/null
  cmake --build "$dir" -j "$jobs" --target fuzz_targets
  local target runs corpus
  for target in line_rules:20000 run_script:20000 compiler:5000 step_directory:2000 merge:3000 split:3000 convert_text:20000 \
                response:20000 i2c:20000 boardsim:10000; do
    runs=${target#*:} target=${target%%:*}
    corpus=$dir/fuzz-smoke/$target
    rm -rf "$corpus" && mkdir -p "$corpus"
    cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
    if ! "$dir/tests/fuzz/${target}_fuzz" -runs="$runs" -seed=1 -max_len=4096 \
         -artifact_prefix="$dir/fuzz-smoke/$target-" "$corpus" >"$corpus.log" 2>&1; then
      tail -n 40 "$corpus.log"
      echo "${target}_fuzz failed; the input is in $dir/fuzz-smoke/" >&2
      return 1
    fi
    echo "${target}_fuzz: $(grep -E 'DONE' "$corpus.log" | tail -n 1)"
  done
}

# The Windows build (docs/windows.md), cross-compiled for i686 and x86_64;
# the x86_64 programs run under wine64 (32-bit programs cannot run here: the
# i686 build is checked statically). Needs the Linux tree in build/.
windows_tree() { # dir arch
  # The x86_64 tree makes the zip, with the i686 tree's binaries in it.
  local zip_options=()
  [ "$2" = x86_64 ] && zip_options=(-DVARLO_WINDOWS_I686_TREE="$root/build-win-i686")
  cmake -S "$root" -B "$root/$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$2.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARLO_WERROR=ON -DVARLO_BUILD_BENCH=OFF "${zip_options[@]}" $(launcher) >/dev/null
  # Only the x86_64 test programs can run here: the i686 tree builds what is checked statically.
  local targets=(VarloH6W2DllWinXP varlo varlo-boardsim Tervane)
  [ "$2" = x86_64 ] && targets+=(windows_tests)
  cmake --build "$root/$1" -j "$jobs" --target "${targets[@]}"
}

run_windows() {
  local arch dir
  for arch in i686 x86_64; do
    dir=build-win-$arch
    windows_tree "$dir" "$arch"
    /usr/bin/python3 "$root/tests/windows/check_pe.py" "$root/include/VarloH6W2DllWinXP.h" \
      "$root/include/VarloH6W2DllWinXP.def" "$root/include/VarloH6W2DllWinXP.map" \
      "$root/$dir/VarloH6W2DllWinXP.dll" "$root/$dir/varlo.exe" "$root/$dir/sim/varlo-boardsim.exe" \
      "$root/$dir/tool/Tervane.exe"
  done
  # docs/windows.md's build commands, as written, in a copy of the sources.
  "$root/tests/windows/doc_build_commands.sh" "$root/build-win-x86_64/doc-build"
  dir=$root/build-win-x86_64
  export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all
  # A prefix of its own, made once (wineboot takes a while the first time).
  # Its server is started afresh here, with wineboot's start-up: the desktop
  # process it starts writes to /dev/null, not to the output of the first
  # test that makes a window (ctest would wait for that output to close).
  wineserver -k 2>/dev/null || true
  if [ -d "$WINEPREFIX/drive_c" ]; then
    /usr/lib/wine/wine64 wineboot >/dev/null 2>&1
  else
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  "$root/tests/windows/wine_end_to_end.sh" "$root/build" "$dir"
  "$root/tests/windows/wine_watch.sh" "$root/build" "$dir"
  "$root/tests/windows/wine_boardsim.sh" "$root/build" "$dir"
  # Tervane.exe's dialog must appear; the picture stays in the build tree.
  "$root/tests/windows/tervane_screenshot.sh" "$dir" "$dir/tervane-windows.png"
  echo "== the Windows zip"
  (cd "$dir" && rm -f ./*.zip && cpack >/dev/null)
  "$root/tests/windows/check_zip.sh" "$dir/VarloH6W2-1.0.0.3-windows.zip" "$dir"
}

run_tests() {
  build_tree build "" RelWithDebInfo
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
  echo "== Release build, staged install, examples and Python tests"
  run_package
  echo "== under AddressSanitizer and UndefinedBehaviorSanitizer"
  build_tree build-asan "address,undefined" Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
  echo "== threaded tests under ThreadSanitizer"
  build_tree build-tsan "thread" Debug threaded_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -L threads
  echo "== fuzz targets, short runs"
  run_fuzz_smoke
  echo "== Windows build under Wine"
  run_windows
}

case "${1:-}" in
  main)  install_missing; run_main ;;
  test)  install_missing; run_tests ;;
  build) install_missing; build_tree build "" RelWithDebInfo ;;
  package) install_missing; run_package ;;
  windows) install_missing; build_tree build "" RelWithDebInfo varlo-boardsim; build_tree build "" RelWithDebInfo varlo
           run_windows ;;
  *) echo "usage: $0 main|test|build|package|windows" >&2; exit 2 ;;
esac
