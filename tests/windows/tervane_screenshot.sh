#!/usr/bin/env bash
# Runs Tervane.exe without arguments under wine64 on a virtual X display and
# captures its dialog window; fails when the window with the dialog's title
# does not appear or the capture is blank.
#   tervane_screenshot.sh WINDOWS_BUILD_DIR OUTPUT.png
# It uses the Wine prefix WINDOWS_BUILD_DIR/wineprefix-x11 (made if missing),
# where no program without a display has started the desktop process.
set -euo pipefail
build=$(cd "$1" && pwd)
output=$2
title="QBNCaptureDemoTool(V1.0.0.3)"
wine=/usr/lib/wine/wine64
export WINEPREFIX=$build/wineprefix-x11 WINEDEBUG=-all

work=$(mktemp -d)
xvfb_pid="" tervane_pid=""
cleanup() {
  [ -z "$tervane_pid" ] || kill "$tervane_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display: Xvfb writes the number it took.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "tervane_screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
[ -d "$WINEPREFIX/drive_c" ] || "$wine" wineboot -i >/dev/null 2>&1
# Wine draws the window frame and caption itself: there is no window manager.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1

"$wine" "$build/tool/Tervane.exe" >"$work/tervane.log" 2>&1 &
tervane_pid=$!

window=""
for _ in $(seq 150); do
  window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$tervane_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "tervane_screenshot: no window \"$title\" appeared" >&2
  cat "$work/tervane.log" >&2
  exit 1
fi
sleep 1  # the first paint
import -window "$window" "$output"
colours=$(identify -format '%k' "$output")
if [ "$colours" -lt 16 ]; then
  echo "tervane_screenshot: the capture of \"$title\" is blank ($colours colours)" >&2
  exit 1
fi
echo "tervane_screenshot: $output ($(identify -format '%wx%h' "$output"), $colours colours)"
