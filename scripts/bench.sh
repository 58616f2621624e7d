#!/usr/bin/env bash
# Builds what the benchmarks need and prints one table (Markdown) of:
#  - the request core (bench_core, native): a device call through ProcessRequest, filling the
#    client table, a login with the table empty and nearly full;
#  - raw records end to end (bench/e2e/run.sh: the native load generator against
#    orvaneserver.exe under Wine) at 1, 8 and 32 clients, and at 8 clients with 1000 idle
#    connections held open and beside a client resetting 1000 connections a second;
#  - calls through the real orvanetcpip.dll (bench_dll under Wine) at 1, 8 and 32 threads, and
#    login+logout pairs at 1 and 8 threads with the CPU time per pair of the program under test
#    (the median of five rounds alternating between the server and the echo server, and as
#    their ratio the median of each round's ratio to the echo round beside it, listed as well;
#    one round for the 64-bit library), for the 32-bit library and (an x64 host in a 64-bit
#    prefix) the 64-bit one;
# Where this machine cannot run 32-bit code (or with ORVANE_WIN32=off) every figure is of the
# 64-bit build's programs: its server, echo server and library; the 32-bit library's rows are
# left out. The table's first line says which.
# the last two each beside the minimal echo server's figure from the same run, with the ratio,
# and beside the same echo server looking up its peer once per connection (as the server's
# address-bound sessions must), with the ratio to that;
#  - each library beside a raw Winsock client making the same calls, and with its receive
#    time-out (Timeout=60, the default) beside without (Timeout=0);
#  - the service with and without its console attached (bench/service/run.sh): device calls
#    and login+logout pairs at 8 clients;
#  - the wineserver requests of one repaint of both list panes (bench/panes), which do not
#    move with the machine's load.
#   scripts/bench.sh [seconds-per-level]      (default 3; about seven minutes in all)
# ORVANE_BUILD_DIR chooses the build folder (default build). ORVANE_BENCH_BASELINE=<dll> and
# ORVANE_BENCH_BASELINE64=<dll> add an earlier build of the 32-bit and the 64-bit library (the
# previous release, say) to the time-out rounds; ORVANE_BENCH_BASELINE_SERVER=<exe> measures an
# earlier orvaneserver.exe in the end-to-end rows of the same run, in two more columns with the
# ratio to it. The network parts run in a private network namespace when the system allows it,
# else on the host's loopback (port 7109 must then be free). Failed calls are figures of the
# table (and listed by what they returned); a DLL run that measured nothing is tried once
# more, and left out of the table if it fails again.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
orvane_steps bench
cd "$root"
seconds=${1:-3}
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
jobs=$(nproc)

orvane_step "creating the build folder $build"
orvane_quiet mkdir -p "$build"
orvane_step "installing what the benchmarks need (scripts/setup.sh)"
./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32
if [ "$ORVANE_WIN32_RUNS" = 1 ]; then
  programs_note="the 32-bit programs (the shipped build), and the 64-bit library as an x64 host against the 32-bit servers"
else
  programs_note="the 64-bit programs only: 32-bit code does not run on this machine ($ORVANE_WIN32_PROBE)"
fi
echo "bench: $programs_note" >&2
echo "bench: building" >&2
orvane_step "building the benchmarks' programs"
cmake --preset native -B "$build/native" -DORVANE_TESTS=ON >/dev/null
cmake --build "$build/native" --target bench_core e2e_loadgen -j "$jobs" >/dev/null
if [ "$ORVANE_WIN32_RUNS" = 1 ]; then
  cmake --preset win32 -B "$build/win32" -DORVANE_TESTS=ON >/dev/null
  cmake --build "$build/win32" --target orvaneserver orvanetcpip orvanecall e2e_echo_server bench_dll -j "$jobs" >/dev/null
  cmake --preset win64 -B "$build/win64" -DORVANE_TESTS=ON -DORVANE_WIN32_BUILD_DIR="$build/win32" >/dev/null
  cmake --build "$build/win64" --target orvanetcpip bench_dll -j "$jobs" >/dev/null
  w="$build/win32"  # the servers every library run talks to
else
  cmake --preset win64 -B "$build/win64" -DORVANE_TESTS=ON -DORVANE_WIN32_BUILD_DIR="$build/win32" >/dev/null
  cmake --build "$build/win64" --target orvaneserver orvanetcpip orvanecall e2e_echo_server bench_dll -j "$jobs" >/dev/null
  w="$build/win64"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-benchsh.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "bench: request core" >&2
orvane_step "the request core's benchmark"
"$build/native/bench/core/bench_core" >"$work/core"

echo "bench: raw records end to end, ${seconds} s per level" >&2
orvane_step "the end-to-end benchmark (bench/e2e/run.sh; its output is above)"
if unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ env ORVANE_BUILD_DIR="$build" bench/e2e/run.sh "$seconds" \
    >"$work/e2e" 2>&1 || { cat "$work/e2e" >&2; orvane_fail "bench/e2e/run.sh failed (its output above)"; }
else
  ORVANE_BUILD_DIR="$build" bench/e2e/run.sh "$seconds" >"$work/e2e" 2>&1 || { cat "$work/e2e" >&2; orvane_fail "bench/e2e/run.sh failed (its output above)"; }
fi

# One bench_dll run into a file: exit code 0, or 3 when calls failed (counted in its figures);
# anything else measured nothing, and the run is tried once more.
run_dll() {
  local out=$1 rc attempt
  shift
  for attempt in 1 2; do
    rc=0
    "$@" >"$out" 2>&1 || rc=$?
    if [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ]; then return 0; fi
    echo "bench: $(basename "$out") run $attempt ended with exit code $rc:" >&2
    cat "$out" >&2
  done
  : >"$out"
  echo "bench: $(basename "$out") left out of the table" >&2
}

if [ "$ORVANE_WIN32_RUNS" = 1 ]; then
  echo "bench: orvanetcpip.dll, ${seconds} s per level" >&2
  run_dll "$work/dll" scripts/winerun.sh "$w/bench/dll/bench_dll.exe" "$w/server/window/orvaneserver.exe" \
    "$w/client/orvanetcpip.dll" "$w/bench/e2e/e2e_echo_server.exe" --seconds "$seconds" \
    ${ORVANE_BENCH_BASELINE:+--baseline "$ORVANE_BENCH_BASELINE"}
else
  : >"$work/dll"
fi
echo "bench: the 64-bit orvanetcpip.dll (x64 host, 64-bit prefix), ${seconds} s per level" >&2
run_dll "$work/dll64" env ORVANE_WINE_ARCH=win64 scripts/winerun.sh "$build/win64/bench/dll/bench_dll.exe" \
  "$w/server/window/orvaneserver.exe" "$build/win64/client/orvanetcpip.dll" "$w/bench/e2e/e2e_echo_server.exe" \
  --seconds "$seconds" --login-rounds 1 ${ORVANE_BENCH_BASELINE64:+--baseline "$ORVANE_BENCH_BASELINE64"}

echo "bench: wineserver requests of a repaint of the panes" >&2
orvane_step "the panes' repaint benchmark"
env ORVANE_WINE_ARCH="$ORVANE_RUN_ARCH" scripts/winerun.sh --native bench/panes/repaint_requests.sh "$w/server/window/orvaneserver.exe" \
  "$w/client/orvanecall.exe" ${ORVANE_BENCH_BASELINE_SERVER:+"$ORVANE_BENCH_BASELINE_SERVER"} \
  >"$work/repaint" 2>&1 || { cat "$work/repaint" >&2; : >"$work/repaint"; }

orvane_step "writing the table"
echo
echo "Benchmarks, $(date '+%Y-%m-%d %H:%M %Z'); $(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB memory;" \
     "$seconds s per level; $programs_note"
echo
awk -v seconds="$seconds" '
  FILENAME ~ /core$/ {
    if (FNR == 1) next                      # header
    unit = $NF; value = $(NF - 1)
    if (value !~ /^[0-9.]+$/) { unit = ""; value = $NF }
    name = $0; sub(/[ \t]+[0-9.]+[ \t]*[a-z]*[ \t]*$/, "", name)
    core[++ncore] = sprintf("| core | %s | %s | | | | |", name, unit == "" ? value : value " " unit)
    next
  }
  $1 == "ROUNDS" {
    # dll: ROUNDS dll-login[-peer] <threads> <median> <ratio of each round to the echo round beside it>...
    part = FILENAME ~ /dll64$/ ? "dll64" : "dll"
    key = part SUBSEP "login" SUBSEP $3
    list = ""
    for (f = 5; f <= NF; f++) list = list (list == "" ? "" : " ") $f
    if ($2 ~ /-peer$/) { peer_rounds[key] = list; peer_median[key] = $4 }
    else { rounds[key] = list; round_median[key] = $4 }
    next
  }
  $1 == "RESULT" && $2 ~ /^server-(logins|writes)$/ { next }  # the WRITES line below
  $1 == "RESULT" {
    # e2e: RESULT <server|echo|peer|baseline>[-idle|-resets] <clients> <calls/s> <p50> <p99> <calls> <errors>
    # dll: RESULT <dll-server|dll-echo|dll-peer>[-login] <threads> <calls/s> <p50> <p99> <calls> <errors> ...
    # (peer: the echo server looking up its peer once per connection)
    label = $2; n = $3
    part = FILENAME ~ /e2e$/ ? "e2e" : FILENAME ~ /dll64$/ ? "dll64" : "dll"
    if (label ~ /^dll-(raw|timeout0|timeout60|baseline)$/) {
      # the yardstick: raw Winsock client, library with and without its time-out
      ykey = part SUBSEP n
      yrate[ykey, label] = $4; yerr[ykey] += $8
      if (label == "dll-baseline") dll_baseline = 1
      if (!(ykey in yseen)) { yseen[ykey] = 1; yorder[++nykeys] = ykey }
      next
    }
    side = label ~ /peer/ ? "peer" : label ~ /echo/ ? "echo" : label ~ /baseline/ ? "baseline" : "server"
    kind = label ~ /login/ ? "login" : label ~ /-idle$/ ? "idle" : label ~ /-resets$/ ? "resets" : "calls"
    key = part SUBSEP kind SUBSEP n
    rate[key, side] = $4; p50[key, side] = $5; p99[key, side] = $6; err[key, side] = $8
    if (side == "baseline") baseline = 1
    cpu[key, side] = $10                    # dll: CPU us per call (pair) of the program under test
    if (!(key in seen)) { seen[key] = 1; order[++nkeys] = key }
  }
  END {
    extra = baseline ? " baseline | vs baseline |" : ""
    print "| part | measure | orvaneserver | echo server | ratio | echo looking up its peer | ratio to it |" extra
    print "|---|---|---:|---:|---:|---:|---:|" (baseline ? "---:|---:|" : "")
    for (i = 1; i <= ncore; i++) print core[i] (baseline ? " | |" : "")
    for (i = 1; i <= nkeys; i++) {
      split(order[i], k, SUBSEP)
      key = order[i]
      clients = k[3] " client" (k[3] == 1 ? "" : "s")
      if (k[1] == "e2e") what = clients ", raw records" (k[2] == "idle" ? ", 1000 idle connections open" : k[2] == "resets" ? ", 1000 resets/s beside" : "")
      else if (k[2] == "login") what = "login+logout pairs, " k[3] " thread" (k[3] == 1 ? "" : "s")
      else what = k[3] " thread" (k[3] == 1 ? "" : "s") ", ORVANETCPIP"
      unit = k[2] == "login" ? "pairs/s" : "calls/s"
      ratio = rate[key, "echo"] > 0 ? sprintf("%.2f", rate[key, "server"] / rate[key, "echo"]) : "-"
      if (key in rounds) ratio = sprintf("%.2f", round_median[key])
      part = k[1] == "e2e" ? "end to end" : k[1] == "dll64" ? "dll 64-bit" : "dll 32-bit"
      vs = rate[key, "baseline"] > 0 ? sprintf("%.2f", rate[key, "server"] / rate[key, "baseline"]) : "-"
      peer = rate[key, "peer"] > 0 ? sprintf("%d", rate[key, "peer"]) : "-"
      vs_peer = rate[key, "peer"] > 0 ? sprintf("%.2f", rate[key, "server"] / rate[key, "peer"]) : "-"
      if (key in peer_rounds) vs_peer = sprintf("%.2f", peer_median[key])
      printf "| %s | %s: %s | %d | %d | %s | %s | %s |", part, what, unit, rate[key, "server"], rate[key, "echo"], ratio, peer, vs_peer
      if (baseline) printf " %d | %s |", rate[key, "baseline"], vs
      printf "\n"
      peer_lat = rate[key, "peer"] > 0 ? sprintf("%d / %d", p50[key, "peer"], p99[key, "peer"]) : ""
      printf "| %s | %s: p50 / p99 us | %d / %d | %d / %d | | %s | |", part, what, p50[key, "server"], p99[key, "server"], p50[key, "echo"], p99[key, "echo"], peer_lat
      if (baseline) printf " %d / %d | |", p50[key, "baseline"], p99[key, "baseline"]
      printf "\n"
      if (k[2] == "login")
        printf "| %s | %s: CPU us per pair of the program | %d | %d | | %d | |\n", part, what, cpu[key, "server"], cpu[key, "echo"], cpu[key, "peer"]
      if (key in rounds)
        printf "| %s | %s: ratio of each round to the echo round beside it | %s | | | %s | |\n", part, what, rounds[key], peer_rounds[key]
      if (err[key, "server"] + err[key, "echo"] + err[key, "peer"] + err[key, "baseline"] > 0) {
        printf "| %s | %s: failed calls | %d | %d | | %d | |", part, what, err[key, "server"], err[key, "echo"], err[key, "peer"]
        if (baseline) printf " %d | |", err[key, "baseline"]
        printf "\n"
      }
    }
    print ""
    print "Each library against orvaneserver: calls/s beside a raw Winsock client making the same calls"
    print "in the same process, and with its receive time-out (Timeout=60, the default) beside without"
    print "(Timeout=0), in alternating rounds."
    print ""
    print "| library | threads | raw Winsock | Timeout=60 | Timeout=0 | earlier build | library / raw | 60 / 0 | 60 / earlier |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= nykeys; i++) {
      split(yorder[i], k, SUBSEP)
      key = yorder[i]
      raw = yrate[key, "dll-raw"]; t60 = yrate[key, "dll-timeout60"]; t0 = yrate[key, "dll-timeout0"]
      base = yrate[key, "dll-baseline"]
      lib = k[1] == "dll64" ? "64-bit" : "32-bit"
      shown_base = base > 0 ? sprintf("%d", base) : "-"
      per_raw = raw > 0 ? sprintf("%.2f", t60 / raw) : "-"
      per_t0 = t0 > 0 ? sprintf("%.2f", t60 / t0) : "-"
      per_base = base > 0 ? sprintf("%.2f", t60 / base) : "-"
      printf "| %s | %d | %d | %d | %d | %s | %s | %s | %s |\n", lib, k[2], raw, t60, t0, shown_base, per_raw, per_t0, per_base
      if (yerr[key] > 0) printf "| %s | %d | failed calls: %d | | | | |\n", k[1], k[2], yerr[key]
    }
  }' "$work/core" "$work/e2e" "$work/dll" "$work/dll64"
echo
# Idle connections still open at the end of their row, and the resets made per second.
grep -E '^(IDLE|RESETS) ' "$work/e2e" | sort -u || true
echo
# A login during 8 clients' flushed box writes, beside one without them.
grep -E '^WRITES ' "$work/e2e" | sed 's/^WRITES //' || true
echo
echo "Wineserver requests of one repaint of both list panes (after a login or logout; the"
echo "earlier server is ORVANE_BENCH_BASELINE_SERVER):"
echo
cat "$work/repaint"
echo
# The DLL runs' own notes: CPU time per call of the caller, the server and wineserver; and what
# each failed call returned.
echo "32-bit library:"
sed -n '/^CPU time per call/,$p' "$work/dll"
echo "64-bit library:"
sed -n '/^CPU time per call/,/^$/p' "$work/dll64"
if grep -q '^FAILED' "$work/dll" "$work/dll64"; then
  echo "Failed calls (run: label, threads, caller, Timeout option, call, result, count):"
  for f in dll dll64; do sed -n "s/^FAILED /    $f: /p" "$work/$f"; done
fi
# The service with and without its console attached (bench/service/run.sh).
echo
echo "The service with and without its console (bench/service/run.sh), side by side in one run:"
echo
if unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ env ORVANE_BUILD_DIR="$build" \
    bench/service/run.sh "$seconds" 2>&1 | grep '^|'
else
  ORVANE_BUILD_DIR="$build" bench/service/run.sh "$seconds" 2>&1 | grep '^|'
fi
