#!/usr/bin/env bash
# End-to-end benchmark: orvaneserver.exe under Wine against a minimal asynchronous-selection
# echo server under the same Wine prefix, both driven by the native load generator at 1, 8
# and 32 concurrent clients (one TCP connection per call). Prints calls/s, p50/p99 latency
# and the server/echo ratio of calls/s for each client count.
#   bench/e2e/run.sh [seconds-per-level]      (default 3)
# Runs on the host network (port 7109 must be free) and on $DISPLAY, or a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3}
build=${ORVANE_BUILD_DIR:-build}

./scripts/setup.sh
cmake --preset native -B "$build/native" >/dev/null
cmake --build "$build/native" --target e2e_loadgen -j "$(nproc)" >/dev/null
cmake --preset win32 -B "$build/win32" >/dev/null
cmake --build "$build/win32" --target orvaneserver e2e_echo_server -j "$(nproc)" >/dev/null

port_busy() { ss -ltn 2>/dev/null | awk '{print $4}' | grep -q ':7109$'; }
if port_busy; then
  echo "bench: port 7109 is in use; stop whatever listens there first" >&2
  exit 1
fi

. scripts/wine-session.sh
orvane_wine_session bench

if [ -z "${DISPLAY:-}" ]; then
  orvane_start_xvfb "$work"
fi

echo "bench: preparing a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1
mkdir -p "$work/run"
cp "$build/win32/server/console/orvaneserver.exe" "$build/win32/bench/e2e/e2e_echo_server.exe" "$work/run/"

# Starts a program under the prefix, waits until it listens, runs the generator, ends it.
measure() {
  local label=$1 exe=$2
  (cd "$work/run" && wine "$exe" >/dev/null 2>&1 &)
  for _ in $(seq 200); do port_busy && break; sleep 0.1; done
  port_busy || { echo "bench: $exe did not listen on 7109" >&2; exit 1; }
  "$build/native/bench/e2e/e2e_loadgen" --label "$label" --clients 1,8,32 --seconds "$seconds" | tee -a "$work/results"
  wineserver -k
  wineserver -w
  for _ in $(seq 100); do port_busy || break; sleep 0.1; done
}

measure server orvaneserver.exe
measure echo e2e_echo_server.exe

echo
awk '
  $1 == "RESULT" { rate[$2, $3] = $4; p50[$2, $3] = $5; p99[$2, $3] = $6; err[$2, $3] = $8; n[$3] = 1 }
  END {
    printf "%-8s %12s %10s %10s %12s %10s %10s %7s\n", "clients", "server/s", "p50 us", "p99 us", "echo/s", "p50 us", "p99 us", "ratio"
    for (c = 1; c <= 256; c++) if (c in n) {
      ratio = rate["echo", c] > 0 ? rate["server", c] / rate["echo", c] : 0
      printf "%-8d %12d %10d %10d %12d %10d %10d %7.2f\n", c, rate["server", c], p50["server", c], p99["server", c], rate["echo", c], p50["echo", c], p99["echo", c], ratio
      if (err["server", c] + err["echo", c] > 0) printf "         (failed calls: server %d, echo %d)\n", err["server", c], err["echo", c]
    }
  }' "$work/results"
