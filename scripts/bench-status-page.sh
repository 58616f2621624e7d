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
orvane_bench_side_by_side bench/web/status_page_bench.py "$build/$arch/server/window/orvaneserver.exe" \
  "$build" "$work" "$seconds" "$rounds" off on
