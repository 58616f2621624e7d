#!/usr/bin/env bash
# The status page's benchmark (bench/web/status_page_bench.py): device calls and login+logout
# pairs of the server with the page watched every 2 seconds beside the same server with the
# page off, both at the same time, each in a network namespace and Wine prefix of its own.
# Prints a Markdown table.
#   scripts/bench-status-page.sh [seconds-per-slot] [rounds]      (default 1 and 15; a round is
#   four slots: each server's device calls, then each one's login+logout pairs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
echo "bench: the $arch build's orvaneserver.exe" >&2
orvane_build_bench_programs "$build" orvaneserver
[ "$arch" = win64 ] && export ORVANE_WINE_ARCH=win64
seconds=${1:-1}
rounds=${2:-15}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-bench-web.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Both servers start now and take turns from the same moment on, once both have started.
start=$(( $(date +%s) + 30 ))
pids=()
for mode in off on; do
  scripts/winerun.sh --native python3 bench/web/status_page_bench.py \
    "$build/$arch/server/window/orvaneserver.exe" "$build/native/bench/e2e/e2e_loadgen" \
    "$mode" "$start" "$seconds" "$rounds" "$work/$mode.json" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
python3 bench/web/status_page_bench.py --table "$work/off.json" "$work/on.json"
