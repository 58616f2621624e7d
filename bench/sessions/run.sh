#!/usr/bin/env bash
# What keeping sessions costs, for each build that runs here: login+logout pairs at 1 and 8
# clients with [Network] KeepSessions=60 beside KeepSessions=0 (alternating rounds, the median
# ratio), and the time from start to serving with 65,536 kept sessions beside none.
#   bench/sessions/run.sh [seconds-per-level] [rounds]      (default 2 and 3)
# Each build runs in a network namespace, prefix and display of its own (scripts/winerun.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-2}
rounds=${2:-3}
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32
cmake --preset native -B "$build/native" -DORVANE_TESTS=ON >/dev/null
cmake --build "$build/native" --target e2e_loadgen -j 4 >/dev/null
archs=win64
[ "$ORVANE_WIN32_RUNS" = 1 ] && archs="win32 win64"
for arch in $archs; do
  cmake --build "$build/$arch" --target orvaneserver -j 4 >/dev/null
  ORVANE_WINE_ARCH=$arch scripts/winerun.sh --native python3 bench/sessions/kept_sessions_bench.py \
    "$build/$arch/server/window/orvaneserver.exe" "$build/native/bench/e2e/e2e_loadgen" \
    "$arch" "$seconds" "$rounds"
done
