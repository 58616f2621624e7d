# Sourced by the scripts that run Wine programs: a throw-away Wine session and a private Xvfb.
#
#   orvane_wine_session <name>
# Makes a temporary folder (work) with a fresh prefix in it (WINEPREFIX, exported with the
# usual Wine settings), and on exit ends that prefix's processes, the Xvfb started by
# orvane_start_xvfb, and removes the folder.
#
#   orvane_start_xvfb <work-dir> [screen-geometry]
# On success sets DISPLAY (exported) and xpid (the Xvfb process, for the caller to end).
# Xvfb picks a free display number itself; two starting at the same moment can collide on
# one and the loser exits, so a start that dies is tried again.
orvane_start_xvfb() {
  local dir=$1 geometry=${2:-1280x1024x24} attempt
  xpid=
  for attempt in 1 2 3 4 5; do
    : >"$dir/display"
    exec 8>"$dir/display"
    Xvfb -displayfd 8 -screen 0 "$geometry" -nolisten tcp -noreset >/dev/null 2>&1 &
    xpid=$!
    exec 8>&-
    # A loaded machine can take several seconds to start Xvfb.
    for _ in $(seq 600); do
      [ -s "$dir/display" ] && break
      kill -0 "$xpid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$dir/display" ]; then
      export DISPLAY=":$(head -n1 "$dir/display")"
      return 0
    fi
    kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null
    xpid=
    sleep "0.$((RANDOM % 5 + 1))"
  done
  echo "Xvfb did not start" >&2
  return 1
}

orvane_wine_session() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-$1.XXXXXX")
  export WINEPREFIX="$work/pfx" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  xpid=
  trap orvane_end_wine_session EXIT
  trap 'exit 130' INT TERM
}

orvane_end_wine_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
