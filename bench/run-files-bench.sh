#!/bin/bash
# Opening files against the outside tools, each timed as a whole process
# (start included) in the same run, with its peak memory:
#  - the page list of the pgf manual (1,321 pages) against pdfinfo -box and
#    qpdf --json pages;
#  - 24 thumbnails of 320 px, of the manual and of its first 573 pages,
#    against pdftoppm (one run for the 24, and one run per page) and mutool,
#    and against drawing each from a freshly opened file (the old way);
#  - a .vector carrying a 50 MB document against zlib-flate of its stream:
#    the document read back, and the whole answer as a window's page gets it.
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

qpdf --empty --pages "$PDF" 1-573 -- "$W/long573.pdf"
# The same with its cross-reference table's offset wrong, as in many files
# from the wild: every opening rebuilds the table from the whole file.
qpdf --object-streams=disable "$W/long573.pdf" "$W/plain573.pdf"
python3 -c 'import re, sys
d = open(sys.argv[1], "rb").read()
i = d.rfind(b"startxref")
open(sys.argv[2], "wb").write(d[:i] + re.sub(rb"startxref\s+\d+", b"startxref\n1", d[i:]))' "$W/plain573.pdf" "$W/damaged573.pdf"
pdftoppm_all() { for i in $(seq 1 24); do pdftoppm -jpeg -scale-to 320 -f "$i" -l "$i" "$DOC" "$W/p"; done; }
for DOC in "$PDF" "$W/long573.pdf" "$W/damaged573.pdf"; do
  echo
  echo "$(basename "$DOC"): $(pdfinfo "$DOC" | awk '/^Pages:/ { print $2 }') pages"
  run "24 thumbnails 320 px (ours)" "$X" thumbs "$DOC" 24 320
  "$X" thumbs "$DOC" 24 320
  run "24 thumbnails, the file opened for each" "$X" thumbs-each "$DOC" 24 320
  run "pdftoppm -jpeg -scale-to 320 -f 1 -l 24" pdftoppm -jpeg -scale-to 320 -f 1 -l 24 "$DOC" "$W/q"
  run "pdftoppm -jpeg -scale-to 320, per page" bash -c "$(declare -f pdftoppm_all); DOC='$DOC' W='$W' pdftoppm_all"
  run "mutool draw -w 320" mutool draw -q -w 320 -o "$W/m%d.png" "$DOC" 1-24
done

echo
"$X" make-vector "$W/big.vector" "$W/stream.zlib" 50
# The two interleaved, ROUNDS times (5 unless set), compared by medians of
# wall and processor time, with the load beside them.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$W/ours" && : >"$W/answer" && : >"$W/zlib"
for _ in $(seq 1 "${ROUNDS:-5}"); do
  /usr/bin/time -f "%e %U %S %M" -a -o "$W/ours" "$X" vector "$W/big.vector" >/dev/null
  /usr/bin/time -f "%e %U %S %M" -a -o "$W/answer" "$X" answer "$W/big.vector" >>"$W/answers"
  /usr/bin/time -f "%e %U %S %M" -a -o "$W/zlib" bash -c "zlib-flate -uncompress <'$W/stream.zlib' >/dev/null"
done
wall() { awk '{ print $1 }' "$1" | median; }
cpu() { awk '{ print $2 + $3 }' "$1" | median; }
peak() { awk '{ print $4 }' "$1" | median; }
printf '.vector 50 MB document (median of %d, load %s), whole processes:\n' "${ROUNDS:-5}" "$(cut -d' ' -f1-3 /proc/loadavg)"
for k in "zlib-flate:zlib" "read back (ours):ours" "answer to the page (ours):answer"; do
  printf '  %-28s %.3f s wall %.3f s processor %8d kB peak\n' "${k%%:*}" "$(wall "$W/${k##*:}")" "$(cpu "$W/${k##*:}")" \
    "$(peak "$W/${k##*:}")"
done
printf '  answer / read back %.2f (aim 2 or less); read back / zlib-flate %.2f\n' \
  "$(echo "$(wall "$W/answer") / $(wall "$W/ours")" | bc -l)" "$(echo "$(wall "$W/ours") / $(wall "$W/zlib")" | bc -l)"
echo "  inside the answer (last round): $(tail -1 "$W/answers")"
echo "  the reply's JSON alone: $(WRITERS=1 "$X" answer "$W/big.vector" | tail -1)"
