#!/usr/bin/env bash
# The floods' benchmark (bench/web/flood_bench.py): device calls during a status page flood
# from one address, and login+logout pairs during 10,000 junk datagrams a second on UDP 7109,
# of one server beside the same server left alone, both at the same time, each in a network
# namespace and Wine prefix of its own. Prints a Markdown table.
#   scripts/bench-floods.sh [seconds-per-slot] [rounds]      (default 2 and 8)
# ORVANE_BENCH_SERVER=path/to/orvaneserver.exe measures another build (an older one, say).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
orvane_build_bench_programs "$build" orvaneserver
server=${ORVANE_BENCH_SERVER:-$build/$arch/server/window/orvaneserver.exe}
echo "bench: $server ($arch)" >&2
[ "$arch" = win64 ] && export ORVANE_WINE_ARCH=win64
seconds=${1:-2}
rounds=${2:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-bench-floods.XXXXXX")
trap 'rm -rf "$work"' EXIT
orvane_bench_side_by_side bench/web/flood_bench.py "$server" "$build" "$work" "$seconds" "$rounds" \
  alone flooded "$seconds"
