#!/usr/bin/env bash
# Builds everything both ways and runs every test: the README's test command.
# Installs what is missing first (needs root on a fresh machine).
#
# Both Windows builds are always built. Which of them run under Wine depends on this machine
# (scripts/wine-session.sh, orvane_probe_win32): where 32-bit code runs, the 32-bit build's
# tests and the 64-bit build's (x64 hosts beside the 32-bit server included); where it does
# not, or with ORVANE_WIN32=off, the 64-bit build's only, and of the 32-bit build the tests
# that only read its files. The first and the last lines say which ran.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
orvane_steps test
cd "$root"
orvane_step "installing what the tests need (scripts/setup.sh)"
./scripts/setup.sh
. scripts/wine-session.sh
orvane_probe_win32

jobs=$(nproc)
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
# Wine tests are mostly waiting (process start, windows, sockets): run more than the cores.
wine_jobs=$(( jobs < 4 ? 6 : jobs ))

if [ "$ORVANE_WIN32_RUNS" = 1 ]; then
  plan="Windows tests under Wine: the 32-bit build and the 64-bit build ($ORVANE_WIN32_PROBE)"
else
  plan="Windows tests under Wine: the 64-bit build only; the 32-bit programs are built and checked by the file tests but not run, since 32-bit code does not run here ($ORVANE_WIN32_PROBE)"
fi
echo "== $plan"

# Each stage's line starts with the minutes and seconds since the start.
stage() { printf '== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; orvane_step "$*"; }

summary=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Runs one build's tests through CTest (extra arguments select them), its output shown as it
# comes, and notes how many ran; ends the whole run when any failed.
run_tests() {
  local what=$1 dir=$2 rc=0
  shift 2
  ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | tee "$logs/ctest" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "== FAILED: $what" >&2
    exit 1
  fi
  summary+=("$what: $(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$logs/ctest" | tail -n1) tests")
}

stage "native build"
cmake --preset native -B "$build/native" -DORVANE_TESTS=ON >/dev/null
cmake --build "$build/native" -j "$jobs"
run_tests "native build" "$build/native" -j "$jobs"

stage "native build with AddressSanitizer and UBSan"
cmake --preset sanitize -B "$build/sanitize" -DORVANE_TESTS=ON >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
run_tests "native build with sanitizers" "$build/sanitize" -j "$jobs"

# The 64-bit build first: the 32-bit build's workstation installer packs its library.
stage "64-bit Windows build (mingw-w64 x86-64)"
cmake --preset win64 -B "$build/win64" -DORVANE_TESTS=ON -DORVANE_WIN32_BUILD_DIR="$build/win32" >/dev/null
cmake --build "$build/win64" -j "$jobs"

stage "32-bit Windows build (mingw-w64 i686)"
cmake --preset win32 -B "$build/win32" -DORVANE_TESTS=ON -DORVANE_WIN64_BUILD_DIR="$build/win64" >/dev/null
cmake --build "$build/win32" -j "$jobs"

if [ "$ORVANE_WIN32_RUNS" = 1 ]; then
  # One build after the other: on two cores the Wine tests are bound by the processor, so
  # running both suites at once saves little and stretches the tests' own waits.
  stage "32-bit Windows build: tests under Wine"
  run_tests "32-bit Windows build, run under Wine" "$build/win32" -j "$wine_jobs" --timeout 300
  stage "64-bit Windows build: tests under 64-bit Wine, x64 hosts beside the 32-bit server too"
  run_tests "64-bit Windows build, run under 64-bit Wine" "$build/win64" -j "$wine_jobs" \
    --timeout 300
else
  stage "32-bit Windows build: the tests that read its files (not run under Wine)"
  run_tests "32-bit Windows build, file tests only (not run)" "$build/win32" -L files -j "$jobs"
  stage "64-bit Windows build: tests under 64-bit Wine"
  run_tests "64-bit Windows build, run under 64-bit Wine" "$build/win64" -LE win32 \
    -j "$wine_jobs" --timeout 300
fi

if [ -x scripts/fuzz-short.sh ]; then
  stage "short fuzz runs"
  # The targets run side by side, one core each: where there are fewer cores than targets
  # they share them, and a third of the time keeps the whole run short.
  if [ "$jobs" -lt 5 ]; then export ORVANE_FUZZ_SECONDS=${ORVANE_FUZZ_SECONDS:-20}; fi
  ./scripts/fuzz-short.sh "$build/fuzz"
fi
stage "all tests passed"
for line in "${summary[@]}"; do echo "== $line"; done
echo "== $plan"
