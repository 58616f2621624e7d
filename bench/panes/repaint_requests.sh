#!/usr/bin/env bash
# How many wineserver requests the server makes to repaint its two list panes once: the
# figure behind a repaint's cost under Wine, where each request is a round trip to the one
# wineserver that every client's call goes through as well. Unlike a rate it does not move
# with the machine's load, so two builds compare exactly.
#
#   scripts/winerun.sh --native bench/panes/repaint_requests.sh orvaneserver.exe orvanecall.exe [earlier/orvaneserver.exe]
#
# For each server: starts it in the prefix of winerun.sh with Wine's request trace on, makes
# six calls through orvanecall.exe (four logins, two logouts), each followed by a pause longer
# than the held repaint's delay, so that each change of both panes is repainted once by the
# repaint timer; then counts the requests from the timer's end (the repaint's first request)
# to the next message retrieval. Prints the median repaint's total and its five most frequent
# requests.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 orvaneserver.exe orvanecall.exe [earlier/orvaneserver.exe]" >&2; exit 2; }
: "${WINEPREFIX:?run this through scripts/winerun.sh --native}"
servers=("$(realpath "$1")")
call_exe=$(realpath "$2")
[ $# -ge 3 ] && servers+=("$(realpath "$3")")
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-repaint.XXXXXX")
trap 'wineserver -k 2>/dev/null || true; [ -n "${ORVANE_KEEP_TRACE:-}" ] || rm -rf "$work"' EXIT
printf '[Server IP Address]\r\nIP=127.0.0.1\r\n[Options]\r\nMessageBoxes=0\r\n' >"$WINEPREFIX/drive_c/windows/ORVANETCPIP.INI"

measure() {
  local exe=$1 label=$2 dir="$work/$2"
  mkdir -p "$dir"
  cp "$exe" "$dir/orvaneserver.exe"
  WINEDEBUG=+server wine "$dir/orvaneserver.exe" 2>"$dir/trace" &
  local server=$!
  # Up when it answers: a logout of a client that is not there is refused (8193).
  for _ in $(seq 1 100); do
    if WINEDEBUG=-all wine "$call_exe" logout 9 2>/dev/null | grep -q '^result: 8193'; then break; fi
    sleep 0.2
  done
  sleep 0.5
  for i in 1 2 3 4; do WINEDEBUG=-all wine "$call_exe" login "$i" >/dev/null; sleep 0.6; done
  for i in 0 1; do WINEDEBUG=-all wine "$call_exe" logout "$i" >/dev/null; sleep 0.6; done
  wineserver -k 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  # One line per repaint: its request count, then "count name" for each kind.
  awk '
    /^[0-9a-f]+: kill_win_timer\(/ { on = 1; n = 0; split("", kinds); next }
    on && /^[0-9a-f]+: get_message\(/ {
      on = 0; line = n
      for (k in kinds) line = line " " kinds[k] ":" k
      print line; next
    }
    on && /^[0-9a-f]+: [a-z_]+\(/ { n++; r = $2; sub(/\(.*/, "", r); kinds[r]++ }
  ' "$dir/trace" >"$dir/repaints"
  local count median
  count=$(wc -l <"$dir/repaints")
  if [ "$count" -eq 0 ]; then echo "| $label | no repaint traced | |"; return; fi
  median=$(sort -n "$dir/repaints" | sed -n "$(( (count + 1) / 2 ))p")
  echo "| $label | $count | ${median%% *} | $(tr ' ' '\n' <<<"${median#* }" | sort -t: -k1,1nr | head -5 | tr '\n' ' ') |"
}

echo "| server | repaints | requests per repaint (median) | most frequent (count:request) |"
echo "|---|---:|---:|---|"
measure "${servers[0]}" this
if [ ${#servers[@]} -gt 1 ]; then
  # A loopback of its own, since the first server's port stays taken for a while by its closed
  # connections: wineserver, which owns every socket, starts again inside it.
  wineserver -w 2>/dev/null || true
  export -f measure
  export work call_exe
  unshare -n bash -c 'ip link set lo up && measure "$1" earlier' _ "${servers[1]}"
fi
exit 0
