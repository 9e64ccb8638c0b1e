#!/bin/bash
# Picture speed against vipsthumbnail and ImageMagick (the same resize and
# JPEG encode of a set of photos) and against pdftoppm and pdfimages (the
# pictures of a picture-heavy PDF). Installs the yardsticks, which the
# program itself never needs.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v vipsthumbnail >/dev/null && command -v convert >/dev/null && command -v pdftoppm >/dev/null ||
  { apt-get update -qq && apt-get install -y -qq libvips-tools imagemagick poppler-utils >/dev/null; }

B=${BUILD:-build/release-bench}
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DZQ_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$B" -j3 --target bench_pictures >/dev/null

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
N=${PHOTOS:-16}
mkdir -p "$W/photos" "$W/vips" "$W/im" "$W/pdfimages" "$W/pdftoppm"
# Photo-like pictures: plasma fractals, 4000 x 3000 (12 megapixels).
seq 1 "$N" | xargs -P "$(nproc)" -I{} convert -seed {} -size 4000x3000 plasma:fractal -blur 0x1 \
  -quality 92 "$W/photos/p{}.jpg"
# A picture-heavy PDF: 12 pages, each one Flate-coded 2000 x 1500 picture.
python3 - "$W" <<'PY'
import subprocess, sys, zlib, glob
w = sys.argv[1]
objs = {1: b"<</Type /Catalog /Pages 2 0 R>>"}
kids = []
for i, p in enumerate(sorted(glob.glob(w + "/photos/*.jpg"))[:12]):
    rgb = subprocess.run(["convert", p, "-resize", "2000x1500!", "rgb:-"], capture_output=True, check=True).stdout
    data = zlib.compress(rgb, 6)
    n = 3 + 3 * i
    objs[n] = b"<</Type /XObject /Subtype /Image /Width 2000 /Height 1500 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode /Length %d>>\nstream\n" % len(data) + data + b"\nendstream"
    c = b"q 800 0 0 600 0 0 cm /Im Do Q"
    objs[n + 1] = b"<</Length %d>>\nstream\n" % len(c) + c + b"\nendstream"
    objs[n + 2] = b"<</Type /Page /Parent 2 0 R /MediaBox [0 0 800 600] /Contents %d 0 R /Resources <</XObject <</Im %d 0 R>>>>>>" % (n + 1, n)
    kids.append(n + 2)
objs[2] = b"<</Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d>>" % len(kids)
out = b"%PDF-1.7\n"
offs = []
for k in range(1, max(objs) + 1):
    offs.append(len(out))
    out += b"%d 0 obj\n" % k + objs[k] + b"\nendobj\n"
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(offs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer\n<</Size %d /Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(offs) + 1, x)
open(w + "/heavy.pdf", "wb").write(out)
PY

now() { date +%s.%N; }
best() {  # best of three runs of a command, in ms
  local b=
  for _ in 1 2 3; do
    local s e; s=$(now); eval "$1" >/dev/null 2>&1; e=$(now)
    local ms; ms=$(echo "($e - $s) * 1000" | bc)
    if [ -z "$b" ] || [ "$(echo "$ms < $b" | bc)" = 1 ]; then b=$ms; fi
  done
  printf '%.0f' "$b"
}
P=$(nproc)
# Same work: decode, fit within 8000 pixels (no enlarging), encode JPEG at 90.
vips=$(best "ls $W/photos/*.jpg | xargs -P $P -n 1 -I{} vipsthumbnail {} --size '8000x8000>' -o $W/vips/%s.jpg[Q=90]")
im=$(best "ls $W/photos/*.jpg | xargs -P $P -I{} sh -c 'convert {} -resize \"8000x8000>\" -quality 90 $W/im/\$(basename {})'")
pdfimages=$(best "pdfimages -png $W/heavy.pdf $W/pdfimages/x")
pdftoppm=$(best "pdftoppm -r 72 -png $W/heavy.pdf $W/pdftoppm/x")

json=$(BENCH_PHOTOS="$W/photos" BENCH_PDF="$W/heavy.pdf" "$B/bench/bench_pictures" --benchmark_format=json 2>/dev/null)
ours() { echo "$json" | python3 -c "import json,sys; d=json.load(sys.stdin); print(min(b['real_time'] for b in d['benchmarks'] if b['name'].startswith('$1')))"; }
conv=$(ours ConvertPhotos); imp=$(ours ImportPicturePDF)

printf '%s photos of 4000x3000, %s cores\n' "$N" "$P"
printf '  ours (Pics::convert, parallel): %8.0f ms\n' "$conv"
printf '  vipsthumbnail (xargs -P%s):     %8s ms   ratio %.2f\n' "$P" "$vips" "$(echo "$vips / $conv" | bc -l)"
printf '  ImageMagick convert (-P%s):     %8s ms   ratio %.2f\n' "$P" "$im" "$(echo "$im / $conv" | bc -l)"
printf 'picture-heavy PDF, 12 pages of 2000x1500 pictures\n'
printf '  ours (import + jar finish):     %8.0f ms\n' "$imp"
printf '  pdfimages -png:                 %8s ms   ratio %.2f\n' "$pdfimages" "$(echo "$pdfimages / $imp" | bc -l)"
printf '  pdftoppm -r 72 -png:            %8s ms   ratio %.2f\n' "$pdftoppm" "$(echo "$pdftoppm / $imp" | bc -l)"
echo "(ratio = their time / ours; above 1 means ours is faster)"
