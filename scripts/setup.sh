#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (run as root).
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(cmake make g++ g++-mingw-w64-i686 wine wine32:i386 xvfb googletest libgtest-dev
      clang libclang-rt-14-dev xauth x11-utils iproute2 nsis icoutils imagemagick fonts-noto-cjk
      fontconfig python3 wine64 g++-mingw-w64-x86-64 llvm lld fonts-wine python3-markdown)
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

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
