#!/usr/bin/env bash
# Makes one call through orvanetcpip.dll, as a host application on a workstation would,
# against the server that scripts/run-server.sh runs on this machine:
#   scripts/call.sh login 5
#   scripts/call.sh call 0 4 0 0 0 0
#   scripts/call.sh logout 0
# Builds orvanecall.exe and the DLL, and uses the prefix of scripts/run-server.sh, whose
# ORVANETCPIP.INI it points at 127.0.0.1 when it names no server yet (a WINEPREFIX set by the
# caller is used instead, as run-server.sh does). Like run-server.sh it takes the 32-bit
# programs where this machine runs 32-bit code, else the 64-bit ones (and says so on standard
# error).
set -euo pipefail
. "$(dirname "$0")/wine-session.sh"
orvane_caller_prefix
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORVANE_BUILD_DIR:-build}

./scripts/setup.sh
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
[ "$arch" = win32 ] || echo "call: the 64-bit orvanecall.exe and library, since 32-bit programs do not run here" >&2
cmake --preset "$arch" -B "$build/$arch" >/dev/null
cmake --build "$build/$arch" --target orvanecall orvanetcpip -j "$(nproc)" >/dev/null
orvane_wine_prefix_for "$root/$build" "$arch" >/dev/null
ini="$WINEPREFIX/drive_c/windows/ORVANETCPIP.INI"
if [ ! -f "$ini" ]; then
  printf '[Server IP Address]\r\nIP=127.0.0.1\r\n' > "$ini"
fi
# A message box of the library needs a display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a wine "$build/$arch/client/orvanecall.exe" "$@"
fi
exec wine "$build/$arch/client/orvanecall.exe" "$@"
