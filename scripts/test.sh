#!/usr/bin/env bash
# Builds everything both ways and runs every test: the README's test command.
# Installs what is missing first (needs root on a fresh machine).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
build=${ORVANE_BUILD_DIR:-build}

echo "== native build"
cmake -S . -B "$build/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/native" -j "$jobs"
ctest --test-dir "$build/native" --output-on-failure -j "$jobs"

echo "== native build with AddressSanitizer and UBSan"
cmake -S . -B "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs"

echo "== Windows build (mingw-w64 i686), tests under Wine"
cmake -S . -B "$build/win32" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/win32" -j "$jobs"
# Wine tests are mostly waiting (process start, windows, sockets): run more than the cores.
ctest --test-dir "$build/win32" --output-on-failure -j "$(( jobs < 4 ? 6 : jobs ))" --timeout 300

if [ -x scripts/fuzz-short.sh ]; then
  echo "== short fuzz runs"
  ./scripts/fuzz-short.sh "$build/fuzz"
fi
echo "== all tests passed"
