#!/usr/bin/env bash
# Takes the pictures of the server console for the documentation:
#   scripts/screenshot.sh [output folder]          (default docs/images)
# Builds orvaneserver.exe (the 32-bit build, or the 64-bit one where 32-bit code does not run)
# and scripts/screenshot-helper.cpp, starts the server
# under Wine in a fresh prefix set up by scripts/wine-fonts.sh, on a private Xvfb display and,
# when the system allows it, in a private network namespace (so port 7109 of this machine
# stays free). Three workstations log in and a fourth logs in and out again, with raw 76-byte
# request records over loopback, so that the user list has rows and the log monitor has lines.
# Then it writes
#   console.png       the main window
#   console-menu.png  the main window with its Options menu open
#   clientconf-search.png  clientconf.exe's dialog after a search that found the server
#   clientconf-search-120dpi.png  the same at 120 DPI
# as small palette PNGs without time stamps.
# Needs: the packages of scripts/setup.sh, python3.
# ORVANE_EXTRA_FONTS=<folder>: further font files copied into the prefix's Fonts folder.
# wine-fonts.sh already copies the caption buttons' font (marlett.ttf of Debian fonts-wine);
# the rest of fonts-wine is left out on purpose: its bitmap "System" font cannot lend Japanese
# glyphs, which the password dialogs need.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
orvane_steps screenshot
cd "$root"
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${1:-docs/images}
case "$out" in /*) ;; *) out="$root/$out" ;; esac

. "$root/scripts/wine-session.sh"
# The 32-bit server where this machine runs 32-bit code, else the 64-bit build's.
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
if [ -z "${ORVANE_SHOT_INNER:-}" ]; then
  orvane_step "creating the build folder $build"
  orvane_quiet mkdir -p "$build/screenshot"
  orvane_step "installing what the pictures need (scripts/setup.sh)"
  ./scripts/setup.sh
  echo "screenshot: the $arch build's orvaneserver.exe"
  orvane_step "building orvaneserver.exe and clientconf.exe"
  cmake --preset "$arch" -B "$build/$arch" >/dev/null
  cmake --build "$build/$arch" --target orvaneserver clientconf -j "$(nproc)"
  if [ "$arch" = win32 ]; then cxx=i686-w64-mingw32-g++; else cxx=x86_64-w64-mingw32-g++; fi
  "$cxx" -std=c++20 -O2 -Wall -Wextra -static -mconsole \
    -I server/window/resources -o "$build/screenshot/screenshot-helper.exe" scripts/screenshot-helper.cpp
  export ORVANE_SHOT_INNER=1 ORVANE_BUILD_DIR="$build"
  orvane_step "building the screenshot helper"
  if unshare -n true 2>/dev/null; then
    exec unshare -n "$root/scripts/screenshot.sh" "$out"
  fi
  echo "screenshot: no private network namespace; the server uses port 7109 of this machine"
  exec "$root/scripts/screenshot.sh" "$out"
fi

# From here on: inside the private network namespace when there is one.
orvane_step "taking the pictures"
case "$(ip link show lo 2>/dev/null)" in
  *"state DOWN"*) ip link set lo up ;;  # a new namespace starts with its loopback down
esac
exe="$build/$arch/server/window/orvaneserver.exe"
setup_exe="$build/$arch/client/clientconf.exe"
helper="$build/screenshot/screenshot-helper.exe"
mkdir -p "$out"

orvane_wine_session shot

orvane_start_xvfb "$work" 1024x768x24

echo "screenshot: preparing a Wine prefix"
orvane_step "creating the Wine prefix"
orvane_boot_prefix
orvane_step "taking the pictures"
# No window manager runs on this display: Wine then draws the frames and captions itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
"$root/scripts/wine-fonts.sh" "$WINEPREFIX"
if [ -n "${ORVANE_EXTRA_FONTS:-}" ]; then
  cp "$ORVANE_EXTRA_FONTS"/* "$WINEPREFIX/drive_c/windows/Fonts/"
fi
# A fixed window rectangle, so that every run gives the same picture size.
cat >"$WINEPREFIX/drive_c/windows/ORVANESRV.INI" <<'EOF'
[Position]
Left=0
Top=0
Width=720
Height=440
EOF

mkdir -p "$work/run"
cp "$exe" "$work/run/"
cd "$work/run"
wine orvaneserver.exe &
# The helper's lines end in CR LF, as a Windows program's do.
ask() { wine "$helper" "$@" | tr -d '\r'; }
rect=$(ask main) || orvane_fail "the server window did not appear"

# Three workstations logged in, and a fourth in and out again, with raw request records.
rec() { "$root/tools/raw_record.py" "$@" >/dev/null || orvane_fail "request $* failed"; }
rec --computer WS-SALES01 --user tanaka login 1
rec --computer WS-LAB07 --user suzuki login 2
rec --computer ACCOUNTING-PC --user administrator login 17
rec --computer WS-TEMP03 --user guest login 3
rec --computer WS-TEMP03 --user guest logout 3

# The picture: the window rectangle cut from the screen, reduced to a small palette.
shoot() {  # file x y width height
  import -window root -crop "$4x$5+$2+$3" +repage -strip -colors 64 "PNG8:$1"
}
read -r x y w h <<<"$rect"
wine "$helper" select 0
sleep 0.5
shoot "$out/console.png" "$x" "$y" "$w" "$h"

wine "$helper" menu o
popup=$(ask popup) || orvane_fail "the menu did not open"
read -r px py pw ph <<<"$popup"
# The popup may reach past the window's bottom edge: take what covers both.
right=$(( x + w > px + pw ? x + w : px + pw ))
bottom=$(( y + h > py + ph ? y + h : py + ph ))
shoot "$out/console-menu.png" "$x" "$y" $((right - x)) $((bottom - y))

# clientconf.exe beside the server, which answers its search on this computer.
wine "$setup_exe" &
setup_rect=$(ask setup-search) || orvane_fail "the setup dialog did not come"
read -r sx sy sw sh <<<"$setup_rect"
shoot "$out/clientconf-search.png" "$sx" "$sy" "$sw" "$sh"
wine "$helper" setup-close

# The same at 120 DPI, which a new process of this prefix takes from the registry.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null
wine "$setup_exe" &
setup_rect=$(ask setup-search) || orvane_fail "the setup dialog did not come"
read -r sx sy sw sh <<<"$setup_rect"
shoot "$out/clientconf-search-120dpi.png" "$sx" "$sy" "$sw" "$sh"
wine "$helper" setup-close
ls -l "$out/console.png" "$out/console-menu.png" "$out"/clientconf-search*.png
