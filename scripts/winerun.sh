#!/usr/bin/env bash
# Runs one Windows program under Wine the way the tests need it:
#  - a private WINEPREFIX, copied from a template prefix that is booted once per machine,
#  - a private network namespace with its own loopback when the system allows it, so that
#    several tests can each run a server on port 7109 at once,
#  - a private Xvfb display, so that windows and dialogs work without a screen.
# The program's exit code is this script's exit code.
#   scripts/winerun.sh --native program [args]
# runs a native program instead, in the same kind of prefix (WINEPREFIX exported), network
# namespace and display: a driver that starts Windows programs itself with `wine` and reaches
# them from outside Wine (native sockets take nothing from wineserver's descriptors).
# Environment:
#   ORVANE_NETNS=off          share the host network (tests then need to be serialised)
#   ORVANE_KEEP_PREFIX=1      keep the prefix and print where it is
#   ORVANE_USE_DISPLAY=1      use $DISPLAY instead of a private Xvfb
#   ORVANE_WINE_TEMPLATE=dir  where the booted template prefix lives
#   ORVANE_WINE_ARCH=win64    a 64-bit prefix (default win32), for x64 programs; 32-bit
#                             programs run there too (WoW64), such as the server beside an x64 host,
#                             where this machine runs 32-bit code at all
#   ORVANE_WIN32=off          run as on a machine without 32-bit code: only 64-bit Wine
set -u
. "$(dirname "$0")/wine-session.sh"
orvane_probe_win32

if [ -z "${ORVANE_IN_NETNS:-}" ] && [ "${ORVANE_NETNS:-auto}" != off ] \
   && unshare -n true 2>/dev/null; then
  export ORVANE_IN_NETNS=1
  exec unshare -n "$0" "$@"
fi
if [ -n "${ORVANE_IN_NETNS:-}" ]; then
  ip link set lo up 2>/dev/null || { echo "winerun: cannot bring up loopback" >&2; exit 125; }
fi
native=
if [ "${1:-}" = --native ]; then
  native=1
  shift
fi

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH="${ORVANE_WINE_ARCH:-win32}"
case "$WINEARCH" in
  win32) boot=wineboot; suffix= ;;
  # Debian's wine64 loader is not on PATH; the wine command picks the loader of each program.
  win64) boot="/usr/lib/wine/wine64 wineboot"; suffix=-win64 ;;
  *) echo "winerun: ORVANE_WINE_ARCH must be win32 or win64" >&2; exit 125 ;;
esac
if [ "$ORVANE_WIN32_RUNS" = 0 ]; then
  if [ "$WINEARCH" = win32 ]; then
    echo "winerun: 32-bit programs do not run on this machine ($ORVANE_WIN32_PROBE)" >&2
    exit 125
  fi
  # A prefix booted by the 64-bit loader alone, whatever this machine could do.
  suffix=-win64-only
fi

template="${ORVANE_WINE_TEMPLATE:-${TMPDIR:-/tmp}/orvane-wine-template-v2$suffix-$(id -u)}"
if [ ! -f "$template/.ready" ]; then
  mkdir -p "$(dirname "$template")"
  (
    flock 9
    if [ ! -f "$template/.ready" ]; then
      rm -rf "$template.tmp"
      WINEPREFIX="$template.tmp" $boot -i >/dev/null 2>&1
      # Without a window manager Wine waits about 2 s for every managed window that closes;
      # unmanaged windows close at once.
      WINEPREFIX="$template.tmp" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      WINEPREFIX="$template.tmp" wineserver -w
      rm -rf "$template"
      mv "$template.tmp" "$template"
      touch "$template/.ready"
    fi
  ) 9>"$template.lock"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-run.XXXXXX")
export WINEPREFIX="$work/pfx"
# The system DLLs (most of the prefix's size) are never written: share them by hard links,
# and copy everything else (registry, windows directory, user folders).
shared=(system32 winsxs)
[ -d "$template/drive_c/windows/syswow64" ] && shared+=(syswow64)
mkdir -p "$WINEPREFIX"
tar -C "$template" --exclude=./.ready "${shared[@]/#/--exclude=./drive_c/windows/}" -cf - . \
  | tar -C "$WINEPREFIX" -xf -
cp -al "${shared[@]/#/$template/drive_c/windows/}" "$WINEPREFIX/drive_c/windows/"

xpid=
cleanup() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  if [ -n "${ORVANE_KEEP_PREFIX:-}" ]; then
    echo "winerun: prefix kept in $WINEPREFIX" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${ORVANE_USE_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
  orvane_start_xvfb "$work" || exit 125
fi

if [ -n "$native" ]; then
  "$@"
else
  wine "$@"
fi
rc=$?
exit $rc
