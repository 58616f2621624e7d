#!/usr/bin/env bash
# Short fuzz runs: builds the libFuzzer targets with clang (AddressSanitizer, UBSan,
# LeakSanitizer) in the given build folder and runs each one for a bounded time on a copy of
# its seed corpus. Exits non-zero on any crash, leak, sanitizer report or broken invariant.
#
#   scripts/fuzz-short.sh <build-dir>
#   ORVANE_FUZZ_SECONDS=600 scripts/fuzz-short.sh build/fuzz    # longer runs
#
# Findings (crash-*, leak-*, timeout-*, oom-*) are kept in <build-dir>/findings.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
seconds=${ORVANE_FUZZ_SECONDS:-60}
targets=(fuzz_request_core fuzz_settings_value fuzz_status_page fuzz_console_protocol fuzz_search)

(cd "$root" && cmake --preset fuzz -B "$build") >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

# The targets run side by side (each fuzzer uses one core), so the run takes the time of one.
run_target() {
  local target=$1 exe="$build/fuzz/$1" corpus="$work/$1"
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" > "$work/$target.log" 2>&1
}
pids=()
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  run_target "$target" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "$target FAILED; the last lines of its log:" >&2
    tail -n 60 "$work/$target.log" >&2
    failed=1
  else
    echo "== $target:"
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target.log" || true
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found problems; inputs are in $findings" >&2
  exit 1
fi
echo "== fuzz runs passed"
