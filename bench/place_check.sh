#!/usr/bin/env bash
# Checking pictures before placing them: POST /api/place of 200 pictures of
# 4000 x 3000 in mixed formats (PNG, JPEG, TIFF, WebP, GIF, BMP, HEIC, PSD),
# answered "No drawing is open" once every file passed its checks, against
# one `identify -ping` of the same files (process start included). Median
# of three runs in milliseconds, and the program's resident memory before
# and after.
#   bench/place_check.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
prog=$build/norvanta
[ -x "$prog" ] || { echo "build first: cmake --build --preset release --target norvanta" >&2; exit 1; }
command -v identify >/dev/null || apt-get -o DPkg::Lock::Timeout=900 install -y -qq imagemagick >/dev/null
command -v curl >/dev/null || apt-get -o DPkg::Lock::Timeout=900 install -y -qq curl >/dev/null
. "$here/bench/running_program.sh"

work=${PLACE_CHECK_DIR:-/tmp/place_check}
mkdir -p "$work"
kinds=(png jpg tif webp gif bmp heic psd)
for k in "${kinds[@]}"; do
  [ -s "$work/base.$k" ] || convert -size 4000x3000 plasma:fractal -depth 8 "$work/base.$k" 2>/dev/null ||
    convert -size 4000x3000 gradient:red-blue "$work/base.$k"
done
files=()
for i in $(seq 0 199); do
  k=${kinds[$((i % ${#kinds[@]}))]}
  f="$work/p$i.$k"
  [ -e "$f" ] || cp "$work/base.$k" "$f"
  files+=("$f")
done
body=$(printf '%s\n' "${files[@]}" | /usr/bin/python3 -c 'import json,sys;print(json.dumps({"files":sys.stdin.read().split()}))')

start_program "$prog"
rss() { awk '/VmRSS/{print $2}' "/proc/$ppid/status"; }
before=$(rss)
ms() { /usr/bin/python3 -c 'import sys;print(round(float(sys.argv[1])*1000))' "$1"; }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ours=() theirs=()
for _ in 1 2 3; do
  out=$(curl -s -w '\n%{time_total}' -H 'Content-Type: application/json' --data-binary "$body" "http://127.0.0.1:$port/api/place")
  echo "$out" | head -1 | grep -q 'No drawing is open' || { echo "unexpected answer: $out" >&2; exit 1; }
  ours+=("$(ms "$(echo "$out" | tail -1)")")
  t0=$(date +%s.%N)
  identify -ping "${files[@]}" >/dev/null
  t1=$(date +%s.%N)
  theirs+=("$(/usr/bin/python3 -c 'import sys;print(round((float(sys.argv[2])-float(sys.argv[1]))*1000))' "$t0" "$t1")")
done
after=$(rss)
echo "200 pictures 4000x3000 checked: POST /api/place $(median "${ours[@]}") ms, identify -ping $(median "${theirs[@]}") ms"
echo "program memory: ${before} kB before, ${after} kB after (load: $(cut -d' ' -f1-3 /proc/loadavg))"
