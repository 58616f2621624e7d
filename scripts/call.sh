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
# error). Names go out in the Japanese ANSI code page, as run-server.sh's server reads them.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
orvane_steps call
. "$root/scripts/wine-session.sh"
orvane_caller_prefix
cd "$root"
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

orvane_step "creating the build folder $build"
orvane_quiet mkdir -p "$build"
orvane_step "installing what the call needs (scripts/setup.sh run)"
./scripts/setup.sh run
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
[ "$arch" = win32 ] || echo "call: the 64-bit orvanecall.exe and library, since 32-bit programs do not run here" >&2
orvane_step "configuring the $arch build in $build/$arch"
cmake --preset "$arch" -B "$build/$arch" >/dev/null
orvane_step "building orvanecall.exe and orvanetcpip.dll"
cmake --build "$build/$arch" --target orvanecall orvanetcpip -j "$(nproc)" >/dev/null
orvane_step "creating the Wine prefix"
orvane_wine_prefix_for "$build" "$arch"
orvane_boot_prefix
ini="$WINEPREFIX/drive_c/windows/ORVANETCPIP.INI"
if [ ! -f "$ini" ]; then
  orvane_step "writing $ini"
  printf '[Server IP Address]\r\nIP=127.0.0.1\r\n' > "$ini"
fi
# The names go out in the ANSI code page of run-server.sh's server (932): LC_CTYPE sets it.
export LC_CTYPE=ja_JP.UTF-8
unset LC_ALL
# A message box of the library needs a display. From here on the exit code is orvanecall's.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a wine "$build/$arch/client/orvanecall.exe" "$@"
fi
exec wine "$build/$arch/client/orvanecall.exe" "$@"
