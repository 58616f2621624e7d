#!/usr/bin/env bash
# Builds orvaneserver.exe and runs it under Wine: the README's run command, from any folder.
#   scripts/run-server.sh
# The program runs from build/run/ (its .LOG file and the simulated box's memory file lie
# there) in the persistent prefix build/wineprefix (ORVANESRV.INI is in its drive_c/windows
# folder; a WINEPREFIX set by the caller is used instead), on $DISPLAY or, when there is none,
# on a private Xvfb display. ORVANE_BUILD_DIR names another build folder (relative ones from
# the source folder).
# It listens on TCP port 7109 of this machine. Stop it by closing its window (Exit in the
# User menu, then OK) or with Ctrl+C here, which ends this run's server and nothing else.
# Where this machine runs 32-bit code it runs the shipped 32-bit server; where it cannot (or with
# ORVANE_WIN32=off) the 64-bit build of the same server, in a 64-bit prefix
# (build/wineprefix64). One line says which.
# Wine gives the server the Japanese ANSI code page (932, from the locale ja_JP.UTF-8), the
# code page in which tools/raw_record.py sends names by default.
# Where a server already runs in the prefix it says so and exits with 3; where the server
# ends with an exit code other than 0 it exits with that code, with the log's last line.
# Where no window manager runs on the display (the private Xvfb, say) Wine draws the window's
# frame and title bar itself.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
orvane_steps run-server
. "$root/scripts/wine-session.sh"
orvane_caller_prefix
cd "$root"
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
run="$build/run"

orvane_step "creating the build folder $build"
orvane_quiet mkdir -p "$run"

orvane_probe_win32
arch=$ORVANE_RUN_ARCH
orvane_wine_prefix_for "$build" "$arch"

# One run per prefix: the lock (fd 9) is held while this script lives. Wine's processes are
# started without it, so that none outlives the script holding it; a server started by other
# means is found by its process.
orvane_step "looking for a server already running in $WINEPREFIX"
orvane_quiet mkdir -p "$WINEPREFIX"
lock="$WINEPREFIX/.run-server.lock"
exec 9>>"$lock"
running=
if ! flock -n 9; then
  running="run-server.sh, process $(cat "$lock" 2>/dev/null || echo '?')"
else
  pids=$(orvane_prefix_servers "$WINEPREFIX")
  [ -z "$pids" ] || running="process ${pids//$'\n'/, }"
fi
if [ -n "$running" ]; then
  echo "run-server: a server already runs in the prefix $WINEPREFIX ($running): reach it on" \
       "TCP port 7109 (scripts/call.sh login 5), stop it with its window (User > Exit) or Ctrl+C" \
       "in its shell" >&2
  exit 3
fi
echo $$ >"$lock"

orvane_step "installing what the server needs (scripts/setup.sh run)"
./scripts/setup.sh run
if [ "$arch" = win32 ]; then
  echo "run-server: the 32-bit server ($ORVANE_WIN32_PROBE)"
else
  echo "run-server: the 64-bit server, since 32-bit programs do not run here ($ORVANE_WIN32_PROBE)"
fi
orvane_step "configuring the $arch build in $build/$arch"
cmake --preset "$arch" -B "$build/$arch" >/dev/null
orvane_step "building orvaneserver.exe"
cmake --build "$build/$arch" --target orvaneserver -j "$(nproc)"
cp "$build/$arch/server/window/orvaneserver.exe" "$build/$arch/server/window/orvanenet.html" "$run/"

orvane_step "creating the Wine prefix $WINEPREFIX"
orvane_boot_prefix
# The menus and dialogs are partly Japanese: link the prefix's fonts to a CJK font
# (fonts-noto-cjk), or those texts show as boxes. Writes the same values every time.
orvane_step "setting the prefix's fonts (scripts/wine-fonts.sh)"
./scripts/wine-fonts.sh "$WINEPREFIX" 9>&-

# Ends only what this run started: its server (Ctrl+C, a TERM signal) and its Xvfb. The
# prefix's wineserver ends by itself once no program of the prefix runs.
xpid=
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; fi
}
trap stop EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  orvane_step "starting a private Xvfb display"
  disp="$(mktemp -d)"
  orvane_start_xvfb "$disp"
  rm -rf "$disp"
  echo "run-server: no display; running on the private Xvfb display $DISPLAY"
fi
# Frames by Wine where no window manager gives them (a setting of the prefix, written each time).
orvane_step "writing the prefix's window setting"
orvane_unmanaged_unless_wm
# Those registry writes ran without a display; let their Wine session end, so that the server
# starts a new one on the display chosen above. Other programs of the prefix (scripts/call.sh)
# end within seconds; one that keeps it is named rather than waited for.
orvane_step "waiting for the prefix's other Wine programs to end"
if ! timeout 30 wineserver -w 9>&-; then
  orvane_fail "Wine programs still run in $WINEPREFIX after 30 s; end them" \
              "(WINEPREFIX=$WINEPREFIX wineserver -k ends them all)"
fi

echo "run-server: starting $run/orvaneserver.exe (TCP port 7109)"
echo "run-server: stop it by closing its window (User > Exit, OK) or with Ctrl+C here"
cd "$run"
log_size=$(stat -c %s orvaneserver.LOG 2>/dev/null || echo 0)
# In the background and waited for, so that Ctrl+C or a TERM signal reaches the trap at once.
# LC_CTYPE alone sets the ANSI code page; Wine's own texts keep the user's language.
orvane_step "running orvaneserver.exe"
env -u LC_ALL LC_CTYPE=ja_JP.UTF-8 wine orvaneserver.exe 9>&- &
server=$!
rc=0
wait "$server" || rc=$?
server=
if [ "$rc" -ne 0 ]; then
  # The reason is the last line this run wrote to the log, in the server's code page.
  [ "$(stat -c %s orvaneserver.LOG 2>/dev/null || echo 0)" -ge "$log_size" ] || log_size=0
  reason=$(tail -c +"$((log_size + 1))" orvaneserver.LOG 2>/dev/null | iconv -c -f CP932 -t UTF-8 \
           | tr -d '\r' | grep -v '^[[:space:]]*$' | tail -n1 || true)
  echo "run-server: the server ended with exit code $rc: ${reason:-it wrote no reason to $run/orvaneserver.LOG}" >&2
  exit "$rc"
fi
