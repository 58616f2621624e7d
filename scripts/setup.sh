#!/usr/bin/env bash
# Installs what is needed on a Debian machine (run as root where something is missing).
#   scripts/setup.sh [all]   everything: the builds, every test, the benchmarks (test.sh, CI)
#   scripts/setup.sh run     only what building and running the server and orvanecall.exe
#                            need (run-server.sh, call.sh): no test tools, no browser driver
# Idempotent: when everything is present it only checks and returns. A step that cannot reach
# its package registry says so and gives up within a minute.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
orvane_steps setup

what=${1:-all}
case "$what" in
  run|all) ;;
  *) echo "usage: $0 [all|run]" >&2; exit 2 ;;
esac

# Building the Windows programs (llvm-dlltool makes the library's import library, python3 with
# markdown the help file) and running them under Wine on a display with Japanese fonts, and the
# Japanese locale for the server's ANSI code page; python3 also runs tools/raw_record.py.
pkgs=(cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm python3 python3-markdown
      wine wine32:i386 wine64 fonts-wine xvfb xauth x11-utils fonts-noto-cjk fontconfig locales)
# The tests, benchmarks and installers: the native build, GoogleTest, clang's tools, network
# namespaces, NSIS and the icon tools, the browser test's chromium.
[ "$what" = run ] || pkgs+=(g++ googletest libgtest-dev clang libclang-rt-14-dev lld iproute2
                            nsis icoutils imagemagick chromium)

# The registries' limit: a step that cannot reach its registry ends within it.
limit=60

orvane_step "checking the installed packages"
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done
# Node.js and npm for the browser test's driver: Debian's, unless the machine has them already.
if [ "$what" = all ] && ! { command -v node && command -v npm; } >/dev/null; then
  need+=(nodejs npm)
fi

if [ ${#need[@]} -ne 0 ]; then
  [ "$(id -u)" -eq 0 ] || orvane_fail "missing packages: ${need[*]}; run \`$0 $what\` as root to install them"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    orvane_step "adding the i386 architecture"
    dpkg --add-architecture i386
  fi
  # Only the downloads are bounded: an installation itself is never cut short.
  net=(-o Acquire::Retries=0 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20)
  orvane_step "apt-get update (the package lists, within $limit s)"
  orvane_quiet timeout "$limit" apt-get update -q "${net[@]}" --error-on=any
  orvane_step "downloading ${need[*]} (within $limit s)"
  orvane_quiet timeout "$limit" apt-get install -y -q --no-install-recommends --download-only "${net[@]}" "${need[@]}"
  orvane_step "installing ${need[*]}"
  apt-get install -y -q --no-install-recommends --no-download "${need[@]}"
fi

# The server runs with the Japanese ANSI code page, which Wine takes from the locale:
# ja_JP.UTF-8 has to exist.
orvane_step "generating the locale ja_JP.UTF-8"
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  [ "$(id -u)" -eq 0 ] || orvane_fail "the locale is missing; run \`$0 $what\` as root to generate it"
  orvane_quiet localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

[ "$what" = all ] || exit 0
# The browser test's driver, pinned by tests/web/package-lock.json, into tests/web/node_modules.
# It drives Debian's chromium: never a browser download.
web="$root/tests/web"
if [ ! -f "$web/node_modules/playwright-core/package.json" ]; then
  orvane_step "npm ci in tests/web (the browser test's driver, within $limit s)"
  cd "$web"
  orvane_quiet env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout "$limit" \
    npm ci --no-audit --no-fund --loglevel=error --fetch-retries=1 --fetch-timeout=20000
fi
