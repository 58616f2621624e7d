#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (run as root).
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(cmake make g++ g++-mingw-w64-i686 wine wine32:i386 xvfb googletest libgtest-dev
      clang libclang-rt-14-dev xauth x11-utils iproute2 nsis icoutils imagemagick fonts-noto-cjk
      fontconfig python3 wine64 g++-mingw-w64-x86-64 llvm lld fonts-wine python3-markdown
      chromium locales)
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done
# Node.js and npm for the browser test's driver: Debian's, unless the machine has them already.
command -v node >/dev/null && command -v npm >/dev/null || need+=(nodejs npm)

if [ ${#need[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${need[*]}; run this script as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The status page's tests run the server with the Japanese ANSI code page, which Wine takes
# from the locale: ja_JP.UTF-8 has to exist.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: the locale ja_JP.UTF-8 is missing; run this script as root to generate it" >&2
    exit 1
  fi
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# The browser test's driver, pinned by tests/web/package-lock.json, into tests/web/node_modules.
# It drives Debian's chromium: never a browser download.
web="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
if [ ! -f "$web/node_modules/playwright-core/package.json" ]; then
  (cd "$web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
