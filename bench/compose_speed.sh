#!/usr/bin/env bash
# The PDF composer's speed: 200 pages, each a one-page PDF item and three
# pages of one 50-page linked PDF, through POST /pdf/compose (compose_post:
# the real server on loopback, process start included) against qpdf doing
# the same assembly (--pages, then an --overlay run for each placement), and the same 200
# drawings as SVG through rsvg-convert, cairosvg and inkscape. Median of
# three runs, process start included; peak memory from /usr/bin/time.
#   bench/compose_speed.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
post=$build/bench/compose_post
[ -x "$post" ] || { echo "build compose_post first: cmake --preset release && cmake --build --preset release --target compose_post" >&2; exit 1; }
for t in qpdf:qpdf rsvg-convert:librsvg2-bin cairosvg:cairosvg inkscape:inkscape /usr/bin/time:time; do
  command -v "${t%%:*}" >/dev/null || apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${t#*:}" >/dev/null
done
work=${COMPOSE_SPEED_DIR:-/tmp/compose_speed}
mkdir -p "$work/out"
[ -f "$work/request.json" ] || python3 "$here/bench/make_compose_inputs.py" "$work"

# run NAME CMD...: median wall seconds of three runs and the peak memory (kB).
declare -A secs
run() {
  local name=$1; shift
  local times=() kb=0
  for i in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>"$work/err" || { echo "$name failed:"; cat "$work/err"; return 1; }
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
    kb=$(tail -1 "$work/mem")
  done
  local med
  med=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
  secs[$name]=$med
  printf '%-28s %8.2f s   peak %7d MB\n' "$name" "$med" $((kb / 1024))
}

cd "$work"
run "norvanta /pdf/compose" "$post" request.json out/ours.pdf
items=()
for i in $(seq 200); do items+=(item.pdf); done
# qpdf takes one overlay a run: three runs, one per placed page.
run "qpdf --pages + --overlay" bash -c "qpdf --empty --pages $(printf '%s ' "${items[@]}") -- out/base.pdf &&
  qpdf out/base.pdf --overlay linked.pdf --from=$(cat from0.txt) -- out/q1.pdf &&
  qpdf out/q1.pdf --overlay linked.pdf --from=$(cat from1.txt) -- out/q2.pdf &&
  qpdf out/q2.pdf --overlay linked.pdf --from=$(cat from2.txt) -- out/qpdf.pdf"
run "rsvg-convert -f pdf" rsvg-convert -f pdf -o out/rsvg.pdf svg/page-*.svg
run "cairosvg" bash -c 'for f in svg/page-*.svg; do echo "$f"; done | /usr/bin/python3 -c "
import sys, cairosvg
for i, f in enumerate(sys.stdin.read().split()):
    cairosvg.svg2pdf(url=f, write_to=\"out/cairo-%03d.pdf\" % i)"'
run "inkscape --export-type=pdf" bash -c 'rm -rf out/ink && mkdir out/ink && cp svg/page-*.svg out/ink/ &&
  inkscape --export-type=pdf out/ink/page-*.svg'

echo
printf 'answer %d bytes (%d MB), linked file %d MB, qpdf %d MB\n' "$(stat -c %s out/ours.pdf)" \
  $(($(stat -c %s out/ours.pdf) / 1048576)) $(($(stat -c %s linked.pdf) / 1048576)) $(($(stat -c %s out/qpdf.pdf) / 1048576))
for n in "qpdf --pages + --overlay" "rsvg-convert -f pdf" "cairosvg" "inkscape --export-type=pdf"; do
  printf '%-28s takes %6.1f x our time\n' "$n" "$(echo "${secs[$n]} / ${secs[norvanta /pdf/compose]}" | bc -l)"
done

# The running program's memory for one compose: its peak resident size over
# its resident size just before (the peak is reset first), against four
# times the answer's file plus the linked file.
prog=$build/norvanta
if [ -x "$prog" ]; then
  . "$here/bench/running_program.sh"
  start_program "$prog"
  kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$ppid/status"; }
  compose() { curl -s -H 'Expect:' -o "$work/out/answer.json" -H 'Content-Type: application/json' --data-binary @request.json \
    "http://127.0.0.1:$port/pdf/compose"; }
  compose  # the first request maps what every later one uses
  for round in 1 2 3; do
    echo 5 >"/proc/$ppid/clear_refs"
    before=$(kb VmRSS)
    compose
    echo $(($(kb VmHWM) - before))
  done | sort -n | sed -n 2p >"$work/grew"
  grew=$(cat "$work/grew")
  bound=$(((4 * $(stat -c %s out/ours.pdf) + $(stat -c %s linked.pdf)) / 1024))
  printf 'the running program grew by %d kB for one compose (median of three); 4 x answer + linked file = %d kB\n' \
    "$grew" "$bound"
fi
