#!/usr/bin/env bash
# Builds what a Windows build ships a second time, from a copy of its sources in another folder,
# later and in another time zone, and compares every file byte for byte with that build's: the
# same commit must give the same bytes wherever it is built (docs/development.md).
#
#   scripts/check-reproducible.sh [-j JOBS] [-o FOLDER] [-k] BUILD [BUILD64]
#
# BUILD is a configured and built Windows build (build/win32); BUILD64 (build/win64), the
# 64-bit build whose library BUILD's workstation installer packs, is built again first and
# compared too. Each second build takes the first one's toolchain, build type, generator and
# commit time (source-date-epoch.txt) and builds only the shipped files (target orvane_shipped,
# listed in shipped-files.txt) into FOLDER (default: a new temporary folder), emptied first; the
# copy and the second builds are removed when every file is the same, unless -k. Prints each file's size and whether it is the same; a file that differs is
# followed by the PE header lines and the sections that differ. Exit 0 when every file is the same.
set -euo pipefail
jobs=2
out=
keep=0
while getopts j:o:k opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    k) keep=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [-j JOBS] [-o FOLDER] [-k] BUILD [BUILD64]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$out" ]; then out=$(mktemp -d /tmp/orvane-reproduce.XXXXXX); fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# A value of a build's CMake cache.
cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

for build in "$@"; do
  if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/shipped-files.txt" ]; then
    echo "$build: not a configured Windows build (no CMakeCache.txt or shipped-files.txt)" >&2
    exit 2
  fi
done
builds=("$(cd "$1" && pwd)")
if [ $# -eq 2 ]; then builds=("$(cd "$2" && pwd)" "${builds[@]}"); fi
epoch_file=${builds[-1]}/source-date-epoch.txt
if [ ! -f "$epoch_file" ]; then
  echo "$epoch_file missing: build the first build's installers first" >&2
  exit 2
fi

# The sources as the first build saw them, working-tree changes included, in another folder.
rm -rf "$out/source" "$out/build"
mkdir -p "$out/source"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$out/source" -xf -
else
  tar -C "$src" --exclude=./build -cf - . | tar -C "$out/source" -xf -
fi

# The second builds: later, elsewhere, in a time zone 14 hours east of UTC, with the commit time
# of the first (the copy has no git history).
export SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati
SOURCE_DATE_EPOCH=$(head -n1 "$epoch_file")
again=()
for build in "${builds[@]}"; do
  name=$(basename "$build")
  if [ ${#builds[@]} -eq 2 ]; then
    name=win32
    [ "$build" = "${builds[0]}" ] && name=win64
  fi
  toolchain=$(cache "$build" CMAKE_TOOLCHAIN_FILE)
  toolchain=$out/source/${toolchain#"$src"/}
  args=(-G "$(cache "$build" CMAKE_GENERATOR)" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        -DCMAKE_BUILD_TYPE="$(cache "$build" CMAKE_BUILD_TYPE)")
  # The 64-bit build looks for a 32-bit build beside it (for its tests), the 32-bit build for
  # the 64-bit library its workstation installer packs: the second builds, or none.
  if grep -q '^ORVANE_WIN32_BUILD_DIR:' "$build/CMakeCache.txt"; then
    args+=(-DORVANE_WIN32_BUILD_DIR="$out/build/win32")
  elif [ ${#builds[@]} -eq 2 ]; then
    args+=(-DORVANE_WIN64_BUILD_DIR="$out/build/win64")
  else
    args+=(-DORVANE_WIN64_BUILD_DIR=)
  fi
  echo "== building $name again in $out/build/$name"
  cmake -S "$out/source" -B "$out/build/$name" "${args[@]}" >"$out/$name-configure.log"
  cmake --build "$out/build/$name" -j "$jobs" --target orvane_shipped >"$out/$name-build.log" 2>&1 || {
    tail -n 40 "$out/$name-build.log" >&2
    echo "== the second build of $name failed (log: $out/$name-build.log)" >&2
    exit 1
  }
  again+=("$out/build/$name")
done

# Which sections and header lines of two PE files differ.
explain_pe() {
  local objdump=$1 a=$2 b=$3 section
  diff <("$objdump" -p "$a" 2>/dev/null | sed -n '1,/^The Data Directory/p') \
       <("$objdump" -p "$b" 2>/dev/null | sed -n '1,/^The Data Directory/p') |
    grep -v 'file format' | sed -n 's/^[<>]/     header:/p' | head -n 8 || true
  for section in $("$objdump" -h "$a" | awk '$1 ~ /^[0-9]+$/ {print $2}'); do
    if ! cmp -s <("$objdump" -s -j "$section" "$a" 2>&1 | tail -n +4) \
                <("$objdump" -s -j "$section" "$b" 2>&1 | tail -n +4); then
      echo "     section $section differs"
    fi
  done
}

differ=0
for i in "${!builds[@]}"; do
  first=${builds[$i]} second=${again[$i]}
  objdump=$(cache "$first" CMAKE_OBJDUMP)
  mapfile -t files < "$first/shipped-files.txt"
  mapfile -t files2 < "$second/shipped-files.txt"
  if [ "${files[*]#"$first"/}" != "${files2[*]#"$second"/}" ]; then
    echo "$(basename "$first"): the second build ships other files:" >&2
    diff <(printf '%s\n' "${files[@]#"$first"/}") <(printf '%s\n' "${files2[@]#"$second"/}") >&2 || true
    differ=1
    continue
  fi
  for file in "${files[@]}"; do
    rel=${file#"$first"/}
    if [ "$rel" = "$file" ]; then rel=$file; fi  # a file outside the build (none today)
    size=$(stat -c %s "$file")
    if cmp -s "$file" "$second/$rel"; then
      printf '%10d  same     %s/%s\n' "$size" "$(basename "$first")" "$rel"
    else
      differ=1
      printf '%10d  DIFFERS  %s/%s (%s bytes differ, second build %d bytes)\n' "$size" \
        "$(basename "$first")" "$rel" "$(cmp -l "$file" "$second/$rel" 2>/dev/null | wc -l)" \
        "$(stat -c %s "$second/$rel")"
      if "$objdump" -h "$file" >/dev/null 2>&1; then explain_pe "$objdump" "$file" "$second/$rel"; fi
    fi
  done
done
if [ "$differ" -ne 0 ]; then
  echo "== not reproducible: the files marked DIFFERS (or a source changed since the first build:" \
       "build it again); the second builds are in $out/build" >&2
  exit 1
fi
echo "== every shipped file is the same in both builds"
if [ "$keep" = 0 ]; then rm -rf "$out/source" "$out/build"; fi
