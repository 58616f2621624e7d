#!/usr/bin/env bash
# Builds orvaneserver.exe and runs it under Wine: the README's run command.
#   scripts/run-server.sh
# The program runs from build/run/ (its .LOG file and the simulated box's memory file lie
# there) in the persistent prefix build/wineprefix (ORVANESRV.INI is in its drive_c/windows
# folder; a WINEPREFIX set by the caller is used instead), on $DISPLAY or, when there is none,
# on a private Xvfb display.
# It listens on TCP port 7109 of this machine. Stop it by closing its window (Exit in the
# User menu, then OK) or with Ctrl+C here.
# Where this machine runs 32-bit code it runs the shipped 32-bit server; where it cannot (or with
# ORVANE_WIN32=off) the 64-bit build of the same server, in a 64-bit prefix
# (build/wineprefix64). One line says which.
# Where no window manager runs on the display (the private Xvfb, say) Wine draws the window's
# frame and title bar itself.
set -euo pipefail
. "$(dirname "$0")/wine-session.sh"
orvane_caller_prefix
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORVANE_BUILD_DIR:-build}

./scripts/setup.sh
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
orvane_wine_prefix_for "$root/$build" "$arch"
if [ "$arch" = win32 ]; then
  echo "run-server: the 32-bit server ($ORVANE_WIN32_PROBE)"
else
  echo "run-server: the 64-bit server, since 32-bit programs do not run here ($ORVANE_WIN32_PROBE)"
fi
cmake --preset "$arch" -B "$build/$arch" >/dev/null
cmake --build "$build/$arch" --target orvaneserver -j "$(nproc)"

run="$root/$build/run"
mkdir -p "$run"
cp "$build/$arch/server/console/orvaneserver.exe" "$build/$arch/server/console/orvanenet.html" "$run/"
# The menus and dialogs are partly Japanese: link the prefix's fonts to a CJK font
# (fonts-noto-cjk), or those texts show as boxes. Writes the same values every time.
./scripts/wine-fonts.sh "$WINEPREFIX"

xpid=
stop() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  disp="$(mktemp -d)"
  orvane_start_xvfb "$disp"
  rm -rf "$disp"
  echo "run-server: no display; running on the private Xvfb display $DISPLAY"
fi
# Frames by Wine where no window manager gives them (a setting of the prefix, written each time).
orvane_unmanaged_unless_wm
# Those registry writes ran without a display; let their Wine session end, so that the server
# starts a new one on the display chosen above.
wineserver -w

echo "run-server: starting $run/orvaneserver.exe (TCP port 7109)"
echo "run-server: stop it by closing its window (User > Exit, OK), with Ctrl+C here,"
echo "            or from another shell: WINEPREFIX=$WINEPREFIX wineserver -k"
cd "$run"
# In the background and waited for, so that Ctrl+C or a TERM signal reaches the trap at once.
wine orvaneserver.exe &
wait $! || true
