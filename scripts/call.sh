#!/usr/bin/env bash
# Makes one call through orvanetcpip.dll, as a host application on a workstation would,
# against the server that scripts/run-server.sh runs on this machine:
#   scripts/call.sh login 5
#   scripts/call.sh call 0 4 0 0 0 0
#   scripts/call.sh logout 0
# Builds orvanecall.exe and the DLL, and uses the prefix of scripts/run-server.sh, whose
# ORVANETCPIP.INI it points at 127.0.0.1 when it names no server yet.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORVANE_BUILD_DIR:-build}

./scripts/setup.sh
cmake --preset win32 -B "$build/win32" >/dev/null
cmake --build "$build/win32" --target orvanecall orvanetcpip -j "$(nproc)" >/dev/null

export WINEPREFIX="$root/$build/wineprefix" WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
fi
ini="$WINEPREFIX/drive_c/windows/ORVANETCPIP.INI"
if [ ! -f "$ini" ]; then
  printf '[Server IP Address]\r\nIP=127.0.0.1\r\n' > "$ini"
fi
# A message box of the library needs a display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a wine "$build/win32/client/orvanecall.exe" "$@"
fi
exec wine "$build/win32/client/orvanecall.exe" "$@"
