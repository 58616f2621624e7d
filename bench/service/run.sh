#!/usr/bin/env bash
# The service with and without its console: orvaneserver.exe installed as the service
# OrvaneServer under Wine, driven by the native load generator at 8 clients, once with no
# console and once with the console window attached (reading every change the service
# sends), alternating row by row. Device calls and login+logout pairs (which send a row and
# two lines to the console each). Prints calls/s (pairs/s) of both and their ratio.
#   bench/service/run.sh [seconds-per-row]      (default 3)
# Runs on the host network (port 7109 must be free) and on $DISPLAY, or a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3}
build=${ORVANE_BUILD_DIR:-build}

./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
orvane_build_bench_programs "$build" orvaneserver

port_busy() { ss -ltn 2>/dev/null | awk '{print $4}' | grep -q ':7109$'; }
if port_busy; then
  echo "bench: port 7109 is in use; stop whatever listens there first" >&2
  exit 1
fi

orvane_wine_session service-bench
if [ -z "${DISPLAY:-}" ]; then
  orvane_start_xvfb "$work"
fi
wineboot -i >/dev/null 2>&1
# The prefix's wineserver stays up between the rows (persistent, started once the prefix is
# made): the service lives as long as it does.
wineserver -w
wineserver -p
mkdir -p "$work/run"
cp "$build/$arch/server/window/orvaneserver.exe" "$work/run/"
(cd "$work/run" && wine orvaneserver.exe /install >/dev/null 2>&1)
for _ in $(seq 200); do port_busy && break; sleep 0.1; done
port_busy || { echo "bench: the service did not listen on 7109" >&2; exit 1; }

console_pid=
start_console() {
  (cd "$work/run" && exec wine orvaneserver.exe >/dev/null 2>&1) &
  console_pid=$!
  sleep 2  # attached and its snapshot read
}
stop_console() {
  kill "$console_pid" 2>/dev/null || true
  wait "$console_pid" 2>/dev/null || true
}

for request in device pairs; do
  for side in alone console; do
    [ "$side" = console ] && start_console
    "$build/native/bench/e2e/e2e_loadgen" --label "$side-$request" --seconds "$seconds" \
      --clients 8 --request "$request" >>"$work/results"
    [ "$side" = console ] && stop_console
  done
done
(cd "$work/run" && wine orvaneserver.exe /uninstall >/dev/null 2>&1) || true

awk '
  $1 == "RESULT" { split($2, l, "-"); rate[l[2], l[1]] = $4; err[l[2]] += $8 }
  END {
    print "| service, 8 clients | no console | console attached | ratio |"
    print "|---|---:|---:|---:|"
    n = split("device pairs", kinds, " ")
    for (i = 1; i <= n; i++) {
      k = kinds[i]
      what = k == "device" ? "device calls/s" : "login+logout pairs/s"
      ratio = rate[k, "alone"] > 0 ? rate[k, "console"] / rate[k, "alone"] : 0
      printf "| %s | %d | %d | %.2f |\n", what, rate[k, "alone"], rate[k, "console"], ratio
      if (err[k] > 0) printf "| %s: failed calls | %d | | |\n", what, err[k]
    }
  }' "$work/results"
