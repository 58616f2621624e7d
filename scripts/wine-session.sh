# Sourced by the scripts that run Wine programs: which Windows builds this machine runs, a
# throw-away Wine session and a private Xvfb.
#
#   orvane_probe_win32
# Decides once (the result is exported to every script and test started later) whether the
# 32-bit programs run here: ORVANE_WIN32_RUNS=1 or 0, and ORVANE_WIN32_PROBE says what the probe
# saw. Some machines give user programs no 32-bit mode at all (the 32-bit Wine loader fails
# with "Exec format error"); ORVANE_WIN32=off takes the same path on any machine. Where 32-bit
# code does not run, the 64-bit loader is put first on PATH as "wine", so that every script and
# test that starts "wine" runs the 64-bit programs. ORVANE_RUN_ARCH names the build whose
# programs the README's run commands start: win32 where 32-bit code runs, else win64.
#
#   orvane_wine_prefix_for <build-dir> <win32|win64>
# Exports the persistent prefix of the README's run commands for that build (wineprefix, or
# wineprefix64 for the 64-bit programs) with the usual Wine settings. A WINEPREFIX the caller
# set is kept (made absolute against the caller's folder by orvane_caller_prefix, before the
# script changes folder); an existing prefix keeps its own architecture.
#
#   orvane_boot_prefix
# Creates that prefix once (its parent folders too: Wine makes only the last one), within the
# caller's step (scripts/steps.sh): a boot that fails ends the script with Wine's last line.
#
#   orvane_prefix_servers <prefix>
# The process ids of orvaneserver.exe processes of this user running in that prefix, however
# they were started.
#
#   orvane_caller_prefix
# Makes a WINEPREFIX of the caller absolute; call it before the script's first cd.
#
#   orvane_unmanaged_unless_wm
# Where no window manager runs on DISPLAY (a private Xvfb, a bare X server), tells the prefix
# to draw the windows' frames and title bars itself, as the screenshots do; where one runs,
# leaves the windows to it.
#
#   orvane_wine_session <name>
# Makes a temporary folder (work) with a fresh prefix in it (WINEPREFIX, exported with the
# usual Wine settings; a 64-bit prefix where 32-bit code does not run), and on exit ends that prefix's processes, the Xvfb started by
# orvane_start_xvfb, and removes the folder.
#
#   orvane_start_xvfb <work-dir> [screen-geometry]
# On success sets DISPLAY (exported) and xpid (the Xvfb process, for the caller to end).
# Xvfb picks a free display number itself; two starting at the same moment can collide on
# one and the loser exits, so a start that dies is tried again.
orvane_probe_win32() {
  local out
  if [ -z "${ORVANE_WIN32_RUNS:-}" ]; then
    if [ "${ORVANE_WIN32:-auto}" = off ]; then
      ORVANE_WIN32_RUNS=0
      ORVANE_WIN32_PROBE="ORVANE_WIN32=off is set"
    elif out=$(/usr/lib/wine/wine --version 2>&1); then
      ORVANE_WIN32_RUNS=1
      ORVANE_WIN32_PROBE="/usr/lib/wine/wine --version: $out"
    else
      ORVANE_WIN32_RUNS=0
      ORVANE_WIN32_PROBE="/usr/lib/wine/wine --version: $(printf '%s\n' "$out" | tail -n1)"
    fi
    export ORVANE_WIN32_RUNS ORVANE_WIN32_PROBE
  fi
  if [ "$ORVANE_WIN32_RUNS" = 1 ]; then ORVANE_RUN_ARCH=win32; else ORVANE_RUN_ARCH=win64; fi
  if [ "$ORVANE_WIN32_RUNS" = 0 ]; then
    local shim
    shim="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine64-only"
    case ":$PATH:" in *":$shim:"*) ;; *) export PATH="$shim:$PATH" ;; esac
    export WINELOADER=/usr/lib/wine/wine64
  fi
}

orvane_caller_prefix() {
  if [ -n "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(realpath -m -- "$WINEPREFIX")
    export WINEPREFIX
    orvane_prefix_from_caller=1
  fi
}

orvane_wine_prefix_for() {
  local dir=$1 arch=$2
  if [ -n "${orvane_prefix_from_caller:-}" ]; then
    if [ -f "$WINEPREFIX/system.reg" ]; then unset WINEARCH; else export WINEARCH=$arch; fi
  elif [ "$arch" = win32 ]; then
    export WINEPREFIX="$dir/wineprefix" WINEARCH=win32
  else
    export WINEPREFIX="$dir/wineprefix64" WINEARCH=win64
  fi
  export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
}

orvane_boot_prefix() {
  [ ! -f "$WINEPREFIX/system.reg" ] || return 0
  echo "creating the Wine prefix $WINEPREFIX (once)" >&2
  orvane_quiet mkdir -p "$WINEPREFIX"
  # Started without the caller's descriptors beyond the usual three: the wineserver it
  # starts outlives this step and must not hold the caller's lock (fd 9).
  if [ "${WINEARCH:-}" = win64 ]; then orvane_quiet /usr/lib/wine/wine64 wineboot -i 9>&-
  else orvane_quiet wineboot -i 9>&-; fi
  [ -f "$WINEPREFIX/system.reg" ] || orvane_fail "wineboot left no registry in $WINEPREFIX"
}

orvane_prefix_servers() {
  local p exe
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    exe=$(tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -n1) || continue
    case "${exe,,}" in *orvaneserver.exe) ;; *) continue ;; esac
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1" && echo "${p#/proc/}"
  done
  return 0
}

orvane_unmanaged_unless_wm() {
  local managed=N
  if [ -n "${DISPLAY:-}" ] && xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    managed=Y
  fi
  # The registry write needs no display.
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f >/dev/null 9>&-
}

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

# The benchmarks' programs: the native load generator, and the given targets of the build
# this machine runs (ORVANE_RUN_ARCH, from orvane_probe_win32), in build folder $1.
orvane_build_bench_programs() {
  local build=$1
  shift
  cmake --preset native -B "$build/native" -DORVANE_TESTS=ON >/dev/null
  cmake --build "$build/native" --target e2e_loadgen -j "$(nproc)" >/dev/null
  cmake --preset "$ORVANE_RUN_ARCH" -B "$build/$ORVANE_RUN_ARCH" -DORVANE_TESTS=ON >/dev/null
  cmake --build "$build/$ORVANE_RUN_ARCH" --target "$@" -j "$(nproc)" >/dev/null
}

# One server measured beside the same server in another mode, both at the same time: BENCH (a
# bench/*.py taking SERVER LOADGEN MODE START SECONDS ROUNDS OUT.json, and --table A.json B.json
# [extra...]) runs once per mode, each in a network namespace and Wine prefix of its own, and
# both take turns from the same moment on, once both have started; then its table is printed.
#   orvane_bench_side_by_side BENCH SERVER BUILD WORK SECONDS ROUNDS MODE_A MODE_B [extra...]
orvane_bench_side_by_side() {
  local bench=$1 server=$2 build=$3 work=$4 seconds=$5 rounds=$6 a=$7 b=$8
  shift 8
  local start=$(( $(date +%s) + 30 )) mode pids=()
  for mode in "$a" "$b"; do
    scripts/winerun.sh --native python3 "$bench" "$server" "$build/native/bench/e2e/e2e_loadgen" \
      "$mode" "$start" "$seconds" "$rounds" "$work/$mode.json" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  python3 "$bench" --table "$work/$a.json" "$work/$b.json" "$@"
}

orvane_wine_session() {
  orvane_probe_win32
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-$1.XXXXXX")
  export WINEPREFIX="$work/pfx" WINEARCH=$ORVANE_RUN_ARCH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
