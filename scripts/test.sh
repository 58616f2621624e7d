#!/usr/bin/env bash
# Builds everything both ways and runs every test: the README's test command.
# Installs what is missing first (needs root on a fresh machine).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
build=${ORVANE_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

echo "== native build"
cmake --preset native -B "$build/native" >/dev/null
cmake --build "$build/native" -j "$jobs"
ctest --test-dir "$build/native" --output-on-failure -j "$jobs"

echo "== native build with AddressSanitizer and UBSan"
cmake --preset sanitize -B "$build/sanitize" >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs"

# The 64-bit library first: the workstation installer of the 32-bit build packs it too, and
# its tests run against the 32-bit build's server.
echo "== 64-bit Windows build (mingw-w64 x86-64): the client library and its x64 hosts"
cmake --preset win64 -B "$build/win64" -DORVANE_WIN32_BUILD_DIR="$build/win32" >/dev/null
cmake --build "$build/win64" -j "$jobs"

echo "== Windows build (mingw-w64 i686), tests under Wine"
cmake --preset win32 -B "$build/win32" -DORVANE_WIN64_BUILD_DIR="$build/win64" >/dev/null
cmake --build "$build/win32" -j "$jobs"
# Wine tests are mostly waiting (process start, windows, sockets): run more than the cores.
ctest --test-dir "$build/win32" --output-on-failure -j "$(( jobs < 4 ? 6 : jobs ))" --timeout 300

echo "== 64-bit client tests under 64-bit Wine, against the 32-bit server"
ctest --test-dir "$build/win64" --output-on-failure -j "$(( jobs < 4 ? 6 : jobs ))" --timeout 300

if [ -x scripts/fuzz-short.sh ]; then
  echo "== short fuzz runs"
  ./scripts/fuzz-short.sh "$build/fuzz"
fi
echo "== all tests passed"
