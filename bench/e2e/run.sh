#!/usr/bin/env bash
# End-to-end benchmark: orvaneserver.exe under Wine against a minimal asynchronous-selection
# echo server under the same Wine prefix, both driven by the native load generator at 1, 8
# and 32 concurrent clients (one TCP connection per call), then at 8 clients with 1000 idle
# connections held open, and at 8 clients beside a client that resets 1000 connections a
# second. Prints calls/s, p50/p99 latency and the server/echo ratio of calls/s for each row.
#   bench/e2e/run.sh [seconds-per-level]      (default 3)
# ORVANE_BENCH_BASELINE_SERVER=path/to/orvaneserver.exe measures another build of the server too, in
# the same run (label "baseline"), for a before-and-after comparison.
# Runs on the host network (port 7109 must be free) and on $DISPLAY, or a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3}
build=${ORVANE_BUILD_DIR:-build}

./scripts/setup.sh
. scripts/wine-session.sh
# The 32-bit programs where this machine runs them, else the 64-bit build's.
orvane_probe_win32
arch=$ORVANE_RUN_ARCH
echo "bench: the $arch build's orvaneserver.exe and echo server" >&2
orvane_build_bench_programs "$build" orvaneserver e2e_echo_server

port_busy() { ss -ltn 2>/dev/null | awk '{print $4}' | grep -q ':7109$'; }
if port_busy; then
  echo "bench: port 7109 is in use; stop whatever listens there first" >&2
  exit 1
fi

orvane_wine_session bench

if [ -z "${DISPLAY:-}" ]; then
  orvane_start_xvfb "$work"
fi

echo "bench: preparing a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1
mkdir -p "$work/run" "$work/run/baseline"
cp "$build/$arch/server/window/orvaneserver.exe" "$build/$arch/bench/e2e/e2e_echo_server.exe" "$work/run/"
# label:program[:argument]; "peer" is the echo server looking up its peer once per connection,
# as the server's address-bound sessions must (plain rows only).
programs="server:orvaneserver.exe echo:e2e_echo_server.exe peer:e2e_echo_server.exe:/peer"
if [ -n "${ORVANE_BENCH_BASELINE_SERVER:-}" ]; then
  cp "$ORVANE_BENCH_BASELINE_SERVER" "$work/run/baseline/orvaneserver.exe"
  programs="$programs baseline:baseline/orvaneserver.exe"
fi

# Starts a program under the prefix, waits until it listens, runs the generator with the
# given options, ends it. Every row has a fresh program.
measure() {
  local label=$1 exe=${2%%:*} arg=
  case $2 in *:*) arg=${2#*:} ;; esac
  shift 2
  (cd "$work/run/$(dirname "$exe")" && wine "$(basename "$exe")" $arg >/dev/null 2>&1 &)
  for _ in $(seq 200); do port_busy && break; sleep 0.1; done
  port_busy || { echo "bench: $exe did not listen on 7109" >&2; exit 1; }
  "$build/native/bench/e2e/e2e_loadgen" --label "$label" --seconds "$seconds" "$@" | tee -a "$work/results"
  wineserver -k
  wineserver -w
  for _ in $(seq 100); do port_busy || break; sleep 0.1; done
}

# Row by row, each program in turn, so that a drift of the machine's load over the run touches
# the figures that are compared with each other alike.
for row in plain idle resets; do
  for program in $programs; do
    label=${program%%:*} exe=${program#*:}
    [ "$label" = peer ] && [ "$row" != plain ] && continue
    case $row in
      plain) measure "$label" "$exe" --clients 1,8,32 ;;
      idle) measure "$label-idle" "$exe" --clients 8 --idle 1000 ;;
      resets) measure "$label-resets" "$exe" --clients 8 --resets-per-second 1000 ;;
    esac
  done
done

# A login+logout pair at 1 client with and without 8 clients writing the simulated box (every
# write a flushed save), the server only: the box thread must keep the writes off the logins.
measure server-logins orvaneserver.exe --clients 1 --request pairs
measure server-writes orvaneserver.exe --clients 1 --request pairs --writers 8

echo
awk '$1 == "RESULT" && $2 == "server-logins" { p99 = $6 }
     $1 == "RESULT" && $2 == "server-writes" { w99 = $6 }
     END { if (p99 > 0) printf "WRITES login+logout p99 %d us during 8 clients writing the box, %d us without: %.2f (aim: at most 2)\n", w99, p99, w99 / p99 }' "$work/results"
awk '
  $1 == "RESULT" && $2 !~ /-(logins|writes)$/ {
    side = $2; row = "plain"
    if (side ~ /-idle$/) { row = "idle"; sub(/-idle$/, "", side) }
    if (side ~ /-resets$/) { row = "resets"; sub(/-resets$/, "", side) }
    key = row SUBSEP $3
    rate[key, side] = $4; p50[key, side] = $5; p99[key, side] = $6; err[key, side] = $8
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if (side == "baseline") baseline = 1
  }
  END {
    printf "%-22s %10s %8s %8s %10s %8s %8s %6s %8s %8s", "row", "server/s", "p50 us", "p99 us", "echo/s", "p50 us", "p99 us", "ratio", "peer/s", "vs peer"
    if (baseline) printf " %11s %8s", "baseline/s", "vs base"
    printf "\n"
    for (i = 1; i <= n; i++) {
      key = order[i]; split(key, k, SUBSEP)
      what = k[2] " clients" (k[1] == "plain" ? "" : k[1] == "idle" ? ", 1000 idle" : ", 1000 resets/s")
      ratio = rate[key, "echo"] > 0 ? rate[key, "server"] / rate[key, "echo"] : 0
      printf "%-22s %10d %8d %8d %10d %8d %8d %6.2f %8d %8.2f", what, rate[key, "server"], p50[key, "server"], p99[key, "server"], rate[key, "echo"], p50[key, "echo"], p99[key, "echo"], ratio, rate[key, "peer"], (rate[key, "peer"] > 0 ? rate[key, "server"] / rate[key, "peer"] : 0)
      if (baseline) printf " %11d %8.2f", rate[key, "baseline"], (rate[key, "baseline"] > 0 ? rate[key, "server"] / rate[key, "baseline"] : 0)
      printf "\n"
      if (err[key, "server"] + err[key, "echo"] + err[key, "baseline"] > 0) printf "         (failed calls: server %d, echo %d, baseline %d)\n", err[key, "server"], err[key, "echo"], err[key, "baseline"]
    }
  }' "$work/results"
grep -E '^(IDLE|RESETS) ' "$work/results" || true
