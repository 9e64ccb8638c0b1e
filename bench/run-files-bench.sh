#!/bin/bash
# Opening files against the outside tools, each timed as a whole process
# (start included) in the same run, with its peak memory:
#  - the page list of the pgf manual (1,321 pages) against pdfinfo -box and
#    qpdf --json pages;
#  - 24 thumbnails of 320 px against pdftoppm (one run per page) and mutool;
#  - a .vector carrying a 50 MB document against zlib-flate of its stream.
set -euo pipefail
cd "$(dirname "$0")/.."
sh bench/pdf_tools.sh >/dev/null
command -v zlib-flate >/dev/null || apt-get install -y -qq qpdf >/dev/null

B=${BUILD:-build/release}
cmake --preset release >/dev/null
cmake --build --preset release -j3 --target files_bench >/dev/null
X="$B/bench/files_bench"

PDF=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf
[ -f "$PDF" ] || PDF=$(find /usr/share/doc -name pgfmanual.pdf | head -1)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT

# Best of three: seconds and peak resident kilobytes of one command.
run() {
  local label=$1 best="" kb=""
  shift
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$W/t" "$@" >/dev/null 2>&1
    read -r s m <"$W/t"
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s kb=$m; fi
  done
  printf '%-44s %7.3f s %8d kB\n' "$label" "$best" "$kb"
}

size=$(stat -c %s "$PDF")
echo "pgf manual: $size bytes ($((size / 1024)) kB; aim: peak under $((size / 1024 + 65536)) kB)"
run "page list (ours)" "$X" peek "$PDF"
run "pdfinfo -f 1 -l 1321 -box" pdfinfo -f 1 -l 1321 -box "$PDF"
run "qpdf --json --json-key=pages" qpdf --json --json-key=pages "$PDF"

echo
run "24 thumbnails 320 px (ours)" "$X" thumbs "$PDF" 24 320
"$X" thumbs "$PDF" 24 320
pdftoppm_all() { for i in $(seq 1 24); do pdftoppm -jpeg -scale-to 320 -f "$i" -l "$i" "$PDF" "$W/p"; done; }
run "pdftoppm -jpeg -scale-to 320, per page" bash -c "$(declare -f pdftoppm_all); PDF='$PDF' W='$W' pdftoppm_all"
run "mutool draw -w 320" mutool draw -q -w 320 -o "$W/m%d.png" "$PDF" 1-24

echo
"$X" make-vector "$W/big.vector" "$W/stream.zlib" 50
# The two interleaved, ROUNDS times (5 unless set), compared by medians of
# wall and processor time, with the load beside them.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$W/ours" && : >"$W/zlib"
for _ in $(seq 1 "${ROUNDS:-5}"); do
  /usr/bin/time -f "%e %U %S" -a -o "$W/ours" "$X" vector "$W/big.vector" >/dev/null
  /usr/bin/time -f "%e %U %S" -a -o "$W/zlib" bash -c "zlib-flate -uncompress <'$W/stream.zlib' >/dev/null"
done
wall() { awk '{ print $1 }' "$1" | median; }
cpu() { awk '{ print $2 + $3 }' "$1" | median; }
printf '.vector 50 MB document (median of %d, load %s): ours %.3f s wall %.3f s processor, zlib-flate %.3f s wall %.3f s processor, ratio %.2f (aim 1.2 or less)\n' \
  "${ROUNDS:-5}" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(wall "$W/ours")" "$(cpu "$W/ours")" "$(wall "$W/zlib")" "$(cpu "$W/zlib")" \
  "$(echo "$(wall "$W/ours") / $(wall "$W/zlib")" | bc -l)"
