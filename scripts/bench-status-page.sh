#!/usr/bin/env bash
# The status page's benchmark (bench/web/status_page_bench.py): device calls and login+logout
# pairs of the server with the page watched every 2 seconds beside the same server with the
# page off, in one run, in a private network namespace and Wine prefix. Prints a Markdown table.
#   scripts/bench-status-page.sh [seconds-per-round] [rounds]      (default 5 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
echo "bench: the $arch build's orvaneserver.exe" >&2
cmake --preset native -B "$build/native" >/dev/null
cmake --build "$build/native" --target e2e_loadgen -j "$(nproc)" >/dev/null
cmake --preset "$arch" -B "$build/$arch" >/dev/null
cmake --build "$build/$arch" --target orvaneserver -j "$(nproc)" >/dev/null
[ "$arch" = win64 ] && export ORVANE_WINE_ARCH=win64
exec scripts/winerun.sh --native python3 bench/web/status_page_bench.py \
  "$build/$arch/server/console/orvaneserver.exe" "$build/native/bench/e2e/e2e_loadgen" "$@"
