#!/bin/bash
# The slide picture trace's picture work against the tools a user would
# pick, one process per run, start included: a drawing package holding a
# 6000 x 4000 PNG unpacked, cropped and written as PNG (slide_pic) against
# `unzip -p | convert -crop png:-`; a PDF page at 2000 pixels against
# `pdftoppm -scale-to 2000 -png`. Prints the median seconds and peak memory
# of RUNS runs (default 5). Installs the yardsticks it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in unzip imagemagick poppler-utils python3-pil python3-numpy time; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

B=${BUILD:-build/release-bench}
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DZQ_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$B" -j3 --target slide_pic zq_session_module >/dev/null
S=$PWD/$B/bench/slide_pic
N=${RUNS:-5}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT

/usr/bin/python3 - "$W" <<'PY'
import io, sys, zipfile
import numpy as np
from PIL import Image
w = sys.argv[1]
rng = np.random.default_rng(7)
y, x = np.mgrid[0:4000, 0:6000]
img = np.stack([(x * 255 // 6000), (y * 255 // 4000), ((x + y) % 256)], -1).astype(np.int16)
img = np.clip(img + rng.integers(-6, 7, img.shape), 0, 255).astype(np.uint8)
buf = io.BytesIO()
Image.fromarray(img).save(buf, "PNG")
open(w + "/image1.png", "wb").write(buf.getvalue())
with zipfile.ZipFile(w + "/clip.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("clipboard/drawings/_rels/drawing1.xml.rels",
               '<Relationships><Relationship Id="rId1" Target="../media/image1.png"/></Relationships>')
    z.writestr("clipboard/drawings/drawing1.xml",
               '<a:graphic><a:blip r:embed="rId1"/><a:srcRect l="10000" r="20000" b="50000"/></a:graphic>')
    z.writestr("clipboard/media/image1.png", buf.getvalue(), zipfile.ZIP_STORED)
PY
# A 720 x 540 pt page with text and shapes.
/usr/bin/python3 - "$W/page.pdf" <<'PY'
import sys
content = b"0.2 0.4 0.8 rg 40 40 640 460 re f 1 1 1 rg BT /F1 48 Tf 80 300 Td (Q3/Q4 Results) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 720 540] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>stream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out = bytearray(b"%PDF-1.4\n"); offs = []
for i, o in enumerate(objs):
    offs.append(len(out)); out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(out)
PY

# Median seconds and the largest peak memory (MiB) of N runs of a command.
measure() {
  local times=() mem=0
  for _ in $(seq "$N"); do
    /usr/bin/time -f "%e %M" -o "$W/t" bash -c "$1" >/dev/null 2>&1
    read -r s k <"$W/t"
    times+=("$s")
    ((k > mem)) && mem=$k
  done
  printf '%s %d\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((N + 1) / 2))p")" $((mem / 1024))
}
row() { printf '%-44s %8s s %6s MiB\n' "$1" $2 $3; }

echo "package: 6000 x 4000 PNG, crop to 4200 x 2000 (median of $N)"
row "slide_pic package" $(measure "$S package $W/clip.zip $W/a.png")
row "unzip -p | convert -crop png:-" \
  $(measure "unzip -p $W/clip.zip clipboard/media/image1.png | convert - -crop 4200x2000+600+0 png:- >$W/b.png")
echo "PDF page 720 x 540 pt to 2000 x 1500 (median of $N)"
row "slide_pic pdf" $(measure "$S pdf $W/page.pdf $W/c.png")
row "pdftoppm -scale-to 2000 -png" $(measure "pdftoppm -scale-to 2000 -png -singlefile $W/page.pdf $W/d")
