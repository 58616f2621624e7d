# Sourced by the scripts that run Wine programs without a screen: starts a private Xvfb.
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
